# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 24: its variables are the stage's
# Stage 24's install: the version the header, the shared object, its note,
# the pkg-config file and the CMake package state.

# MAJOR.MINOR.PATCH of a package's version (1.0.0-dev.3+abc1234 gives 1.0.0).
release_part() {
    sed -n 's/^\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)\([-+.].*\)\{0,1\}$/\1/p' <<<"$1"
}

# Says what it compares and fails unless WHAT's version is the project's.
same_version() {
    echo "$1: $2 (project: $version)"
    [ -n "$2" ] && [ "$(release_part "$2")" = "$version" ]
}

installs() {
    cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/installed" >/dev/null &&
        mv "$work/installed" "$prefix" &&
        [ -n "$version" ] && echo "project version $version"
}

header_macros_state_it() {
    local macros value name failed=0
    macros="$(cpp -dM "$prefix/include/DorvKestrinMemberServiceSDK.h")" || return 1
    for name in "MAJOR $major" "MINOR $minor" "PATCH $patch" \
        "NUMBER $((major * 10000 + minor * 100 + patch))" "STRING \"$version\""; do
        value="$(sed -n "s/^#define DORV_KESTRIN_VERSION_${name%% *} //p" <<<"$macros")"
        echo "DORV_KESTRIN_VERSION_${name%% *}: $value"
        [ "$value" = "${name#* }" ] || { echo "  expected ${name#* }"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}

shared_object_states_it() {
    local real soname
    real="$(basename "$(realpath "$prefix/lib/libDorvKestrinMemberServiceSDK.so")")"
    soname="$(readelf -d "$prefix/lib/$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    echo "file $real, SONAME $soname"
    [ "$real" = "libDorvKestrinMemberServiceSDK.so.$version" ] &&
        [ "$soname" = "libDorvKestrinMemberServiceSDK.so.$major" ]
}

# The note: owner DorvKestrin, type 1 (NT_VERSION to readelf), the three numbers
# as little-endian 32-bit words.
version_note_states_it() {
    local expected notes
    expected="$(printf '%02x 00 00 00 %02x 00 00 00 %02x 00 00 00' "$major" "$minor" "$patch")"
    notes="$(readelf -nW "$prefix/lib/libDorvKestrinMemberServiceSDK.so.$version")" || return 1
    echo "$notes"
    grep -A1 -E '^ +DorvKestrin +0x0000000c' <<<"$notes" | grep -F "description data: $expected"
}

packages_of_the_install_state_it() {
    same_version "pkg-config" "$(pkg-config --modversion DorvKestrinMemberServiceSDK)" &&
        same_version "CMake package" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
            "$prefix/lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfigVersion.cmake")"
}
