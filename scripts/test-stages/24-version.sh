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

# The subjects, each a file of functions: the install, the samples of
# docs/versions.md, the packages.
source "$KESTRIN_ROOT/scripts/test-stages/24-version/install.sh"
source "$KESTRIN_ROOT/scripts/test-stages/24-version/samples.sh"
source "$KESTRIN_ROOT/scripts/test-stages/24-version/packages.sh"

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
