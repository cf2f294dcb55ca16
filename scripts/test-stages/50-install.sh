#!/usr/bin/env bash
# The installed C package: installs the main build into a prefix and moves the
# prefix elsewhere (nothing may depend on where it was installed), then builds
# C hosts against it from new projects outside the source tree, with Qt's
# development files hidden (CMAKE_DISABLE_FIND_PACKAGE_Qt5, and pkg-config
# seeing the prefix's folder alone), and runs them with no environment at all.
# Debian packages: cmake make gcc pkg-config qtbase5-dev binutils
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
kestrin_require_packages cmake make gcc pkg-config qtbase5-dev binutils
unset LD_LIBRARY_PATH PKG_CONFIG_PATH

kestrin_stage_work
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/installed" >"$work/install.log"
mv "$work/installed" "$work/prefix"
prefix="$work/prefix"
package_dir="$prefix/lib/cmake/DorvKestrinMemberServiceSDK"
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$KESTRIN_MAIN_BUILD/CMakeCache.txt")"
sdk_real=libDorvKestrinMemberServiceSDK.so.1.0.0
service_libraries=(libDorvMemberWebService.so libDorvNetwork.so)
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"

# A host project of its own, outside the source tree.
host_project="$work/c-host"
cp -r "$KESTRIN_ROOT/tests/install" "$host_project"


has_layout() {
    local file
    for file in include/DorvKestrinMemberServiceSDK.h "lib/$sdk_real" \
        "${service_libraries[@]/#/lib/}" lib/pkgconfig/DorvKestrinMemberServiceSDK.pc \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfig.cmake \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfigVersion.cmake \
        share/doc/DorvKestrinMemberServiceSDK/examples/sample_host.c \
        share/doc/DorvKestrinMemberServiceSDK/examples/CMakeLists.txt; do
        [ -f "$prefix/$file" ] || { echo "missing $file"; return 1; }
    done &&
        [ "$(readlink "$prefix/lib/libDorvKestrinMemberServiceSDK.so")" = libDorvKestrinMemberServiceSDK.so.1 ] &&
        [ "$(readlink "$prefix/lib/libDorvKestrinMemberServiceSDK.so.1")" = "$sdk_real" ]
}

# A fresh install writes every file once.
installs_each_file_once() {
    cat "$work/install.log" &&
        ! grep -F 'Up-to-date:' "$work/install.log" &&
        [ -z "$(sed -n 's/^-- Installing: //p' "$work/install.log" | sort | uniq -d)" ]
}

# The library's SONAME carries the major version only.
has_soname() {
    readelf -d "$prefix/lib/libDorvKestrinMemberServiceSDK.so" |
        grep -F '(SONAME)' | grep -F '[libDorvKestrinMemberServiceSDK.so.1]'
}

package_version() {
    sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$package_dir/DorvKestrinMemberServiceSDKConfigVersion.cmake"
}

# pkg-config and the CMake package state the same version and name nothing but the SDK.
package_files_name_the_sdk_alone() {
    local version
    version="$(package_version)"
    [ -n "$version" ] || { echo "no version in the CMake package"; return 1; }
    [ "$(pkg-config --modversion DorvKestrinMemberServiceSDK)" = "$version" ] &&
        [ -z "$(pkg-config --print-requires --print-requires-private DorvKestrinMemberServiceSDK)" ] &&
        ! grep -rn -e Qt5 -e 'Dorv::Dorv' -e find_dependency "$PKG_CONFIG_LIBDIR" \
            --exclude='DorvKestrinMemberServiceSDKQtTargets*.cmake' \
            --exclude=DorvKestrinMemberServiceSDKConfig.cmake "$package_dir" &&
        qt_only_for_the_qt_component "$package_dir/DorvKestrinMemberServiceSDKConfig.cmake"
}

# The package config names Qt only where a host asks for the component Qt.
qt_only_for_the_qt_component() {
    ! awk '/^if\("Qt" IN_LIST/ {inside = 1} inside && /^endif\(\)/ {inside = 0; next}
           !inside && !/^#/ && /Qt5|find_dependency/ {print FILENAME ":" FNR ": " $0; found = 1}
           END {exit !found}' "$1"
}

# RelWithDebInfo: the debug information lies in lib/.debug/NAME.debug, linked
# by name and build ID; Release and MinSizeRel: stripped; Debug: as built.
debug_info_split_off() {
    local library debug_file
    echo "build type: $build_type"
    for library in "$sdk_real" "${service_libraries[@]}"; do
        debug_file="$prefix/lib/.debug/$library.debug"
        case "$build_type" in
        RelWithDebInfo)
            ! readelf -S "$prefix/lib/$library" | grep -F '.debug_' &&
                readelf -p .gnu_debuglink "$prefix/lib/$library" | grep -F "$library.debug" &&
                readelf -S "$debug_file" | grep -F '.debug_info' &&
                [ "$(readelf -n "$prefix/lib/$library" | grep 'Build ID')" = \
                    "$(readelf -n "$debug_file" | grep 'Build ID')" ] || return 1
            ;;
        Release | MinSizeRel)
            ! readelf -S "$prefix/lib/$library" | grep -E '\.debug_|\.symtab' || return 1
            ;;
        esac
    done &&
        nm -D --defined-only "$prefix/lib/$sdk_real" | grep -c ' T ' | grep -x 11
}

# The hosts built against the install, and how they are run.
source "$KESTRIN_ROOT/scripts/test-stages/50-install/hosts.sh"

kestrin_check "install layout" has_layout
kestrin_check "a fresh install writes each file once" installs_each_file_once
kestrin_check "SONAME with the major version" has_soname
kestrin_check "pkg-config and CMake package: same version, nothing but the SDK" package_files_name_the_sdk_alone
kestrin_check "installed libraries without debug information ($build_type)" debug_info_split_off
kestrin_check "find_package host without Qt builds and runs" host_with_find_package
kestrin_check "find_package host with the package's own version" host_with_find_package "$(package_version)"
kestrin_check "find_package refuses the next major version" refuses_next_major
kestrin_check "pkg-config host without Qt builds and runs, and the sample host" host_with_pkg_config
kestrin_check "components: the SDK alone, with service libraries put beside it" components_let_a_host_choose

kestrin_checks_done 50-install
