#!/usr/bin/env bash
# The installed package: installs the main build into a prefix and moves the
# prefix elsewhere (nothing may depend on where it was installed), then builds
# a tiny C host against it once with find_package and once with pkg-config and
# runs each with no LD_LIBRARY_PATH.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages cmake make gcc pkg-config qtbase5-dev binutils
unset LD_LIBRARY_PATH

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
prefix="$work/prefix"
host_source="$KESTRIN_ROOT/tests/install"
package_dir="$prefix/lib/cmake/DorvKestrinMemberServiceSDK"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"

source "$KESTRIN_ROOT/scripts/stage-checks.sh"

has_layout() {
    local file
    for file in include/DorvKestrinMemberServiceSDK.h \
        lib/libDorvKestrinMemberServiceSDK.so lib/libDorvKestrinMemberServiceSDK.so.1 \
        lib/libDorvMemberWebService.so lib/libDorvNetwork.so \
        lib/pkgconfig/DorvKestrinMemberServiceSDK.pc \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfig.cmake \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfigVersion.cmake; do
        [ -e "$prefix/$file" ] || { echo "missing $file"; return 1; }
    done
}

# The library's SONAME carries the major version only.
has_soname() {
    readelf -d "$prefix/lib/libDorvKestrinMemberServiceSDK.so" |
        grep -F '(SONAME)' | grep -F '[libDorvKestrinMemberServiceSDK.so.1]'
}

package_version() {
    sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$package_dir/DorvKestrinMemberServiceSDKConfigVersion.cmake"
}

# pkg-config and the CMake package state the same version; Qt is private.
pkg_config_agrees() {
    local version
    version="$(package_version)"
    [ -n "$version" ] || { echo "no version in the CMake package"; return 1; }
    [ "$(pkg-config --modversion DorvKestrinMemberServiceSDK)" = "$version" ] &&
        pkg-config --print-requires-private DorvKestrinMemberServiceSDK | grep '^Qt5Core' &&
        ! pkg-config --print-requires DorvKestrinMemberServiceSDK | grep Qt5Core
}

runs_alone() {
    local host="$1"
    # It must reach the versioned library name, not the development link.
    env -u LD_LIBRARY_PATH "$host" | grep -x 'install host: ok' &&
        readelf -d "$host" | grep -F '(NEEDED)' | grep -F '[libDorvKestrinMemberServiceSDK.so.1]'
}

host_with_find_package() {
    local build="$work/find-package" wanted="${1:-}"
    rm -rf "$build"
    cmake -S "$host_source" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DKESTRIN_WANTED_VERSION="$wanted" &&
        cmake --build "$build" &&
        runs_alone "$build/install_host"
}

# SameMajorVersion: a host that asks for the next major version is refused.
refuses_next_major() {
    local major
    major="$(package_version | cut -d. -f1)" &&
        ! cmake -S "$host_source" -B "$work/next-major" -DCMAKE_PREFIX_PATH="$prefix" \
        -DKESTRIN_WANTED_VERSION="$((major + 1)).0"
}

host_with_pkg_config() {
    local host="$work/pkg-config-host"
    # shellcheck disable=SC2046 # the flags are words
    cc -std=c99 -Wall -Wextra -Werror -o "$host" "$host_source/install_host.c" \
        $(pkg-config --cflags --libs DorvKestrinMemberServiceSDK) \
        -Wl,-rpath,"$(pkg-config --variable=libdir DorvKestrinMemberServiceSDK)" &&
        runs_alone "$host"
}

kestrin_check "install layout" has_layout
kestrin_check "SONAME with the major version" has_soname
kestrin_check "pkg-config and CMake package versions agree, Qt private" pkg_config_agrees
kestrin_check "find_package host builds and runs" host_with_find_package
kestrin_check "find_package host with the package's own version" host_with_find_package "$(package_version)"
kestrin_check "find_package refuses the next major version" refuses_next_major
kestrin_check "pkg-config host builds and runs" host_with_pkg_config

kestrin_checks_done install
