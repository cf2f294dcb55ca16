# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 23: its variables are the stage's
# Stage 23's planted variants: shared objects built from a copy of the header
# with one change each, and export tables with one change each, each with the
# verdict the guard must reach.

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
