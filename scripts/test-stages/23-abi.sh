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
source "$KESTRIN_ROOT/scripts/abi-env.sh"

kestrin_stage_work

baseline="$(kestrin_abi_baseline)"
kept_def="$(kestrin_abi_def)"
library="$(find "$KESTRIN_MAIN_BUILD/src" -maxdepth 1 -name 'libDorvKestrinMemberServiceSDK.so.*.*.*' \
    -print -quit 2>/dev/null || true)"
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$KESTRIN_MAIN_BUILD/CMakeCache.txt" 2>/dev/null || true)"

# The judges (abidiff's report and the export names, read as a verdict), and
# the planted variants that show them every kind of change.
source "$KESTRIN_ROOT/scripts/test-stages/23-abi/verdicts.sh"
source "$KESTRIN_ROOT/scripts/test-stages/23-abi/plants.sh"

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
