#!/usr/bin/env bash
# The ABI guard: the built shared object against the kept ABI of its major
# version (abi/DorvKestrinMemberServiceSDK-MAJOR.abi, compared with
# libabigail's abidiff), and the Windows DLL's export table against the kept
# abi/DorvKestrinMemberServiceSDK.def. A change that only a major version may
# make (a function removed or renamed, an argument or result type changed, a
# new SONAME) fails, and so does a function added without the kept ABI being
# updated; scripts/abi-baseline.sh records a meant change, in the same commit.
# Planted variants (shared objects built from a copy of the header with one
# change each) show that every kind of change is caught and told apart.
#   scripts/test.sh 23
# Debian packages: abigail-tools binutils g++ cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux
# Debian packages: libbenchmark-dev libicu-dev libssl-dev perl procps python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
: "${KESTRIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${KESTRIN_MAIN_BUILD:=$KESTRIN_ROOT/build-test}"
source "$KESTRIN_ROOT/scripts/abi-env.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

baseline="$(kestrin_abi_baseline)"
kept_def="$(kestrin_abi_def)"
library="$(find "$KESTRIN_MAIN_BUILD/src" -maxdepth 1 -name 'libDorvKestrinMemberServiceSDK.so.*.*.*' \
    -print -quit 2>/dev/null || true)"
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$KESTRIN_MAIN_BUILD/CMakeCache.txt" 2>/dev/null || true)"

# abidiff OLD NEW, judged by the versioning table: prints the verdict (none,
# minor or major) on its first line, then what changed. abidiff's status bit 8
# marks removed symbols and a new SONAME, while a changed type sets bit 4
# alone, so the report's summary decides.
abi_verdict() {
    local status=0 report removed changed added
    report="$(abidiff --harmless "$1" "$2")" || status=$?
    if [ $((status & 3)) -ne 0 ]; then
        echo "error"
        echo "abidiff failed (status $status): $report"
        return
    fi
    # The summaries of functions, variables and symbols without debug
    # information: "N Removed, N Changed, N Added".
    read -r removed changed added < <(awk '/changes summary:/ {
        for (i = 1; i < NF; i++) {
            if ($(i + 1) ~ /^Removed/) r += $i
            else if ($(i + 1) ~ /^Changed/) c += $i
            else if ($(i + 1) ~ /^Added/) a += $i
        }
    } END {print r + 0, c + 0, a + 0}' <<<"$report")
    if [ "$status" -eq 0 ]; then
        echo "none"
    elif [ $((status & 8)) -ne 0 ] || [ "$removed" -gt 0 ] || [ "$changed" -gt 0 ] ||
        grep -F 'SONAME changed' <<<"$report" >/dev/null; then
        echo "major"
    elif [ "$added" -gt 0 ]; then
        echo "minor"
    else
        # A change that the summary does not name: take it for a major one.
        echo "major"
    fi
    echo "$report"
}

# The same judgement for two lists of exported names (the kept .def, a DLL).
names_verdict() {
    local gone new
    gone="$(comm -23 "$1" "$2")"
    new="$(comm -13 "$1" "$2")"
    if [ -n "$gone" ]; then
        echo "major"
    elif [ -n "$new" ]; then
        echo "minor"
    else
        echo "none"
    fi
    [ -z "$gone" ] || echo "removed or renamed (or now decorated): $(xargs <<<"$gone")"
    [ -z "$new" ] || echo "added: $(xargs <<<"$new")"
}

# Passes on the verdict none (the first line of a verdict's output); says
# otherwise what the verdict means, then what changed.
guard_passes() {
    local verdict
    verdict="$(head -1 <<<"$1")"
    echo "verdict: $verdict"
    case "$verdict" in
    none) return 0 ;;
    major) echo "a change that only a major version may make (README, Versioning):" ;;
    minor) echo "a minor change (a function added) that the kept ABI does not record:" \
        "record it with scripts/abi-baseline.sh in the same commit, and raise the minor version" ;;
    *) echo "the comparison failed:" ;;
    esac
    tail -n +2 <<<"$1"
    return 1
}

library_has_types() {
    [ -n "$library" ] || { echo "no libDorvKestrinMemberServiceSDK.so.X.Y.Z in $KESTRIN_MAIN_BUILD/src"; return 1; }
    echo "$library"
    # A Release build carries no debug information, so abidw would see no types.
    readelf -S "$library" | grep -F '.debug_info' >/dev/null ||
        { echo "no debug information: build it RelWithDebInfo (the default) or Debug"; return 1; }
    [ -f "$baseline" ] || { echo "no kept ABI $baseline: record it with scripts/abi-baseline.sh"; return 1; }
}

shared_object_keeps_the_abi() {
    kestrin_abidw "$library" "$work/built.abi" &&
        guard_passes "$(abi_verdict "$baseline" "$work/built.abi")"
}

kept_files_agree() {
    diff <(kestrin_abi_function_names "$baseline") <(kestrin_def_names "$kept_def")
}

dll_keeps_the_export_table() {
    local dll
    source "$KESTRIN_ROOT/scripts/windows-env.sh"
    kestrin_windows_prefix >/dev/null || return 1 # builds the Windows tree when it is stale
    dll="$kestrin_windows_build/src/DorvKestrinMemberServiceSDK.dll"
    kestrin_def_names "$kept_def" >"$work/kept-names" &&
        kestrin_dll_export_names "$dll" >"$work/dll-names" || return 1
    [ -s "$work/dll-names" ] || { echo "$dll exports nothing"; return 1; }
    guard_passes "$(names_verdict "$work/kept-names" "$work/dll-names")"
}

# A shared object of stub functions made from the header in folder DIR: each
# declaration becomes a definition, and the export list and SONAME are the
# SDK's (the SONAME from the file SONAME in DIR when there is one).
build_stub() {
    local dir="$1" soname=libDorvKestrinMemberServiceSDK.so.1
    [ -f "$dir/SONAME" ] && soname="$(cat "$dir/SONAME")"
    {
        echo '#include "DorvKestrinMemberServiceSDK.h"'
        sed -n 's/^DORV_KESTRIN_API \(.*\);$/\1 { return {}; }/p' "$dir/DorvKestrinMemberServiceSDK.h"
    } >"$dir/stub.cpp" &&
        {
            echo '{ global:'
            sed -n 's/^DORV_KESTRIN_API .*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/  \1;/p' \
                "$dir/DorvKestrinMemberServiceSDK.h"
            echo '  local: *; };'
        } >"$dir/stub.map" &&
        "${cxx:-c++}" -std=c++17 -g -O1 -fPIC -shared -I"$dir" -o "$dir/libstub.so" "$dir/stub.cpp" \
            -Wl,--version-script="$dir/stub.map" -Wl,-soname,"$soname" &&
        KESTRIN_ROOT="$dir/root" kestrin_abidw "$dir/libstub.so" "$dir/stub.abi"
}

# The planted variants: a name, a sed script for the header (or SONAME=NAME),
# and the verdict the guard must reach.
plants=(
    "the header as it is|s/^//|none"
    "a parameter renamed|s/const char\* application)/const char* app)/|none"
    "Initial takes const wchar_t*|s/bool Initial(const char\* application)/bool Initial(const wchar_t* application)/|major"
    "the callback takes int64_t|s/(\*DorvLoginResultCallback)(int32_t result)/(*DorvLoginResultCallback)(int64_t result)/|major"
    "IsLogin returns int|s/^DORV_KESTRIN_API bool IsLogin(void)/DORV_KESTRIN_API int IsLogin(void)/|major"
    "EncryptStringRC4 returns char*|s/^DORV_KESTRIN_API const char\* EncryptStringRC4/DORV_KESTRIN_API char* EncryptStringRC4/|major"
    "MemberLogout removed|/^DORV_KESTRIN_API bool MemberLogout(void);/d|major"
    "GetMachineId renamed GetMachineID|s/ GetMachineId(void)/ GetMachineID(void)/|major"
    "a function added|s/^DORV_KESTRIN_API bool IsLogin(void);/&\nDORV_KESTRIN_API bool IsMemberKnown(void);/|minor"
    "a new SONAME|SONAME=libDorvKestrinMemberServiceSDK.so.2|major"
)

planted_variant_is_judged() {
    local name="$1" edit="$2" expected="$3" dir result verdict
    dir="$work/plant-$RANDOM$RANDOM"
    mkdir -p "$dir/root/include" &&
        cp "$KESTRIN_ROOT/include/DorvKestrinMemberServiceSDK.h" \
            "$KESTRIN_MAIN_BUILD/kestrin/include/DorvKestrinMemberServiceSDKVersion.h" "$dir/" &&
        cp "$dir"/*.h "$dir/root/include/" || return 1
    case "$edit" in
    SONAME=*) echo "${edit#SONAME=}" >"$dir/SONAME" ;;
    *) sed -i "$edit" "$dir/DorvKestrinMemberServiceSDK.h" "$dir/root/include/DorvKestrinMemberServiceSDK.h" ;;
    esac
    # A plant that changes nothing would prove nothing.
    if [ "$expected" != none ] && [ ! -f "$dir/SONAME" ] &&
        cmp -s "$dir/DorvKestrinMemberServiceSDK.h" "$KESTRIN_ROOT/include/DorvKestrinMemberServiceSDK.h"; then
        echo "the edit changed nothing in the header"
        return 1
    fi
    build_stub "$dir" || return 1
    result="$(abi_verdict "$baseline" "$dir/stub.abi")"
    verdict="$(head -1 <<<"$result")"
    echo "$result"
    echo "verdict: $verdict, expected: $expected"
    [ "$verdict" = "$expected" ]
}

# The export tables: the kept names against a DLL's, one change each.
def_plants=(
    "the kept names|cat|none"
    "MemberLogout missing|grep -vx MemberLogout|major"
    "Initial decorated (another calling convention)|sed s/^Initial\$/Initial@8/|major"
    "a name added|sed \$aIsMemberKnown|minor"
)

def_variant_is_judged() {
    local name="$1" edit="$2" expected="$3" verdict
    kestrin_def_names "$kept_def" >"$work/def-kept" &&
        $edit <"$work/def-kept" | sort -u >"$work/def-planted" || return 1
    names_verdict "$work/def-kept" "$work/def-planted" | tee "$work/def-verdict"
    verdict="$(head -1 "$work/def-verdict")"
    echo "expected: $expected"
    [ "$verdict" = "$expected" ]
}

kestrin_check "the built shared object has debug information, and a kept ABI exists" library_has_types
kestrin_checks_stop_if_failed 23-abi
kestrin_check "the shared object's ABI is the kept $(basename "$baseline")" shared_object_keeps_the_abi
kestrin_check "the kept .def names the kept ABI's functions" kept_files_agree
kestrin_check "the DLL's export table is the kept $(basename "$kept_def")" dll_keeps_the_export_table
for plant in "${plants[@]}"; do
    IFS='|' read -r name edit expected <<<"$plant"
    kestrin_check "planted: $name: $expected" planted_variant_is_judged "$name" "$edit" "$expected"
done
for plant in "${def_plants[@]}"; do
    IFS='|' read -r name edit expected <<<"$plant"
    kestrin_check "planted export table: $name: $expected" def_variant_is_judged "$name" "$edit" "$expected"
done

kestrin_checks_done 23-abi
