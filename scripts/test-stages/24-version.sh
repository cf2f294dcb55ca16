#!/usr/bin/env bash
# One version everywhere: the header's macros, the shared object's name and
# SONAME, the DLL's version resource, the CMake package, the pkg-config file
# and the wheel, npm and NuGet packages all state the version of
# project(... VERSION) (a package's pre-release suffix aside), and the shared
# object's version note too. The two samples of docs/versions.md that read the
# loaded library's version run as written: on Linux against the installed main
# build and against the library each package ships (under the package's own
# file name), on Windows under wine against the installed Windows build; each
# also refuses a library of another major version.
#   scripts/test.sh 24
# Debian packages: cmake make gcc cpp pkg-config binutils unzip python3 python3-pip python3-setuptools python3-wheel g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux
# Debian packages: libbenchmark-dev libicu-dev libssl-dev nodejs npm perl procps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
source "$KESTRIN_ROOT/scripts/windows-env.sh"

kestrin_stage_work
kestrin_at_stage_end kestrin_wine_stop
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"

version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' \
    "$KESTRIN_ROOT/CMakeLists.txt")"
IFS=. read -r major minor patch <<<"$version"
prefix="$work/prefix"
windows_prefix=""
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"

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

# The fenced block with info string INFO in the section of docs/versions.md
# that reads the loaded library's version.
page_block() {
    awk -v info="$1" '
        /^## / {section = ($0 == "## Checking the loaded library'"'"'s version")}
        section && !inside && $0 == "```" info {inside = 1; next}
        inside && /^```$/ {exit}
        inside {print}' "$KESTRIN_ROOT/docs/versions.md"
}

# A copy of the include folder INCLUDE in DIR whose version header says MAJOR+1.
next_major_headers() {
    mkdir -p "$2" && cp "$1"/*.h "$2/" &&
        sed -i -e "s/^#define DORV_KESTRIN_VERSION_MAJOR .*/#define DORV_KESTRIN_VERSION_MAJOR $((major + 1))/" \
            -e "s/^#define DORV_KESTRIN_VERSION_STRING .*/#define DORV_KESTRIN_VERSION_STRING \"$((major + 1)).$minor.$patch\"/" \
            "$2/DorvKestrinMemberServiceSDKVersion.h"
}

linux_sample_reads_the_loaded_version() {
    local output
    page_block c >"$work/version_linux.c" && [ -s "$work/version_linux.c" ] || { echo "no c block"; return 1; }
    # shellcheck disable=SC2046
    gcc -std=c11 -Wall -Wextra -Werror "$work/version_linux.c" -o "$work/version_linux" \
        $(pkg-config --cflags --libs DorvKestrinMemberServiceSDK) -Wl,-rpath,"$prefix/lib" || return 1
    output="$("$work/version_linux")" || { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($prefix/lib/libDorvKestrinMemberServiceSDK.so.$version)" ]
}

linux_sample_refuses_another_major() {
    local status=0
    next_major_headers "$prefix/include" "$work/next-include" &&
        gcc -std=c11 "$work/version_linux.c" -o "$work/version_linux_next" -I"$work/next-include" \
            -L"$prefix/lib" -lDorvKestrinMemberServiceSDK -Wl,-rpath,"$prefix/lib" || return 1
    "$work/version_linux_next" >"$work/next.txt" 2>&1 || status=$?
    cat "$work/next.txt"
    [ "$status" -eq 1 ] && grep -F "built against $((major + 1)).$minor.$patch, loaded $version" "$work/next.txt" &&
        grep -F 'cannot serve this program' "$work/next.txt"
}

windows_installs() {
    windows_prefix="$(kestrin_windows_prefix)" && kestrin_wine_prefix "$work/wine"
}

# Built with MinGW against the Windows install, run from a folder holding it
# and bin/: the DLL's version resource, as the loaded image holds it.
run_windows_sample() {
    local include="$1" exe="$2"
    x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror "$work/version_windows.c" -I"$include" \
        "$windows_prefix/lib/DorvKestrinMemberServiceSDK.lib" -o "$work/app/$exe" &&
        (cd "$work/app" && wine "./$exe")
}

windows_sample_reads_the_dll_version() {
    local output
    page_block "c windows" >"$work/version_windows.c" && [ -s "$work/version_windows.c" ] ||
        { echo "no c windows block"; return 1; }
    mkdir -p "$work/app" && cp "$windows_prefix"/bin/*.dll "$work/app/" &&
        output="$(run_windows_sample "$windows_prefix/include" version.exe | tr -d '\r')" ||
        { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($(kestrin_windows_path "$work/app/DorvKestrinMemberServiceSDK.dll"))" ]
}

windows_sample_refuses_another_major() {
    local status=0
    next_major_headers "$windows_prefix/include" "$work/next-windows-include" || return 1
    run_windows_sample "$work/next-windows-include" version-next.exe >"$work/next-windows.txt" 2>&1 || status=$?
    tr -d '\r' <"$work/next-windows.txt"
    [ "$status" -eq 1 ] && grep -F "built against $((major + 1)).$minor.$patch, loaded $version" "$work/next-windows.txt" &&
        grep -F 'cannot serve this program' "$work/next-windows.txt"
}

wheel_states_it() {
    local wheel
    wheel="$(bash "$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/wheel" | tail -1)" &&
        same_version "wheel $(basename "$wheel")" \
            "$(unzip -p "$wheel" '*.dist-info/METADATA' | sed -n 's/^Version: //p')"
}

npm_package_states_it() {
    local tarball
    tarball="$(bash "$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/npm" | tail -1)" &&
        same_version "npm $(basename "$tarball")" \
            "$(tar -xOzf "$tarball" package/package.json | node -p 'JSON.parse(require("fs").readFileSync(0)).version')"
}

# In a subshell: dotnet's settings and scratch folder (kestrin_dotnet_setup)
# stay with this check and go with $work.
nuget_package_states_it() (
    local nupkg
    kestrin_dotnet_available || { echo "dotnet (the .NET SDK) is not on PATH"; return 1; }
    kestrin_dotnet_setup "$work/dotnet"
    nupkg="$(bash "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/nuget" | tail -1)" &&
        same_version "NuGet $(basename "$nupkg")" \
            "$(unzip -p "$nupkg" '*.nuspec' | sed -n 's:.*<version>\(.*\)</version>.*:\1:p' | head -1)"
)

# The Linux sample against the library a package ships, under the package's
# file name: preloaded, it is the SDK the program's SONAME finds.
# "package|its file in dist (a pattern)|the library inside it"
package_libraries=(
    "the wheel|wheel/*.whl|kestrin_member_service/libDorvKestrinMemberServiceSDK.so.$major"
    "the npm package|npm/*.tgz|package/prebuilds/linux-x64/libDorvKestrinMemberServiceSDK.so.$major"
    "the NuGet package|nuget/*.nupkg|runtimes/linux-x64/native/libDorvKestrinMemberServiceSDK.so"
)
linux_sample_reads_the_package_library() { # N PATTERN LIBRARY
    local package unpacked="$work/unpacked-$1" output
    package="$(compgen -G "$work/$2" | head -n 1)"
    [ -n "$package" ] || { echo "no package $2 was made"; return 1; }
    mkdir -p "$unpacked" || return 1
    case "$package" in
    *.tgz) tar -xzf "$package" -C "$unpacked" ;;
    *) unzip -q "$package" -d "$unpacked" ;;
    esac || return 1
    [ -f "$unpacked/$3" ] || { echo "$(basename "$package") holds no $3"; return 1; }
    output="$(LD_PRELOAD="$unpacked/$3" "$work/version_linux")" || { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($(realpath "$unpacked/$3"))" ]
}

kestrin_check "the main build installs" installs
kestrin_checks_stop_if_failed 24-version
kestrin_check "the header's macros state the project's version" header_macros_state_it
kestrin_check "the shared object's file name and SONAME state it" shared_object_states_it
kestrin_check "the shared object's version note states it" version_note_states_it
kestrin_check "the pkg-config file and the CMake package state it" packages_of_the_install_state_it
kestrin_check "the Linux sample of docs/versions.md reads the loaded library's version" \
    linux_sample_reads_the_loaded_version
kestrin_check "the Linux sample built against the next major version refuses the library" \
    linux_sample_refuses_another_major
kestrin_check "the Windows build installs and a wine prefix boots" windows_installs
kestrin_check "the Windows sample of docs/versions.md reads the loaded DLL's version resource under wine" \
    windows_sample_reads_the_dll_version
kestrin_check "the Windows sample built against the next major version refuses the DLL" \
    windows_sample_refuses_another_major
kestrin_check "the wheel states it" wheel_states_it
kestrin_check "the npm package states it" npm_package_states_it
kestrin_check "the NuGet package states it" nuget_package_states_it
n=0
for row in "${package_libraries[@]}"; do
    IFS='|' read -r name pattern library <<<"$row"
    n=$((n + 1))
    kestrin_check "the Linux sample reads the version of the library in $name ($(basename "$library"))" \
        linux_sample_reads_the_package_library "$n" "$pattern" "$library"
done

kestrin_checks_done 24-version
