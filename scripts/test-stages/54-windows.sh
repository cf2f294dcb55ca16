#!/usr/bin/env bash
# The Windows x86-64 build, run under wine: Debian's mingw-w64 g++ (posix
# threads) builds the SDK, the stand-in service DLLs, the sample host and the
# tests against a real QtCore built for MinGW (scripts/qt-mingw.sh, cached
# outside the clone); CTest runs them through wine; the installed bin/ must
# then load and run from a fresh wine prefix with nothing on WINEPATH.
#   scripts/test.sh 54
# The build is the one scripts/windows-env.sh shares with the other Windows
# stages (KESTRIN_WINDOWS_BUILD_DIR); with KESTRIN_MAIN_BUILD (a Linux build)
# the sample session is compared byte for byte with the Linux one.
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
# Debian packages: googletest qtbase5-dev-tools dpkg-dev util-linux procps perl python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/windows-env.sh"

triple="$kestrin_windows_triple"
build="$kestrin_windows_build"
emulator="$build/run-windows"
qt_prefix="$(bash "$KESTRIN_ROOT/scripts/qt-mingw.sh" | tail -1)"
# This stage's own files (wine prefixes, outputs); the build is kept.
work="$(mktemp -d)"
finish() {
    kestrin_wine_stop
    rm -rf "$work"
}
trap finish EXIT

prefix=""
sdk_dll="$build/src/DorvKestrinMemberServiceSDK.dll"

# The project's version, which each DLL's version resource states.
project_version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' \
    "$KESTRIN_ROOT/CMakeLists.txt")"

# The subjects, each a file of functions: the DLL as built (exports), the
# runs under wine, the install.
source "$KESTRIN_ROOT/scripts/test-stages/54-windows/exports.sh"
source "$KESTRIN_ROOT/scripts/test-stages/54-windows/under-wine.sh"
source "$KESTRIN_ROOT/scripts/test-stages/54-windows/install.sh"

kestrin_check "the SDK, the stand-in, the sample host and the tests build for Windows and install" \
    build_and_install
kestrin_checks_stop_if_failed 54-windows
kestrin_check "a fresh wine prefix boots" kestrin_wine_prefix "$work/wine"
kestrin_check "the prefix's set-up starts its one desktop" record_the_desktop
kestrin_check "DorvKestrinMemberServiceSDK.dll and .lib, the stand-in DLLs without lib prefix" \
    names_without_lib_prefix
kestrin_check "the export table is exactly the eleven undecorated names" exports_the_eleven_names
kestrin_check "imports Sleep and the service DLLs" imports_sleep_and_its_dlls
kestrin_check "every test passes under wine" ctest_under_wine
kestrin_check "the tests ran on the set-up's desktop, which holds none of their output" \
    one_desktop_for_the_run
kestrin_check "the sample session under wine prints what the Linux build prints, LF-only log" \
    sample_session_matches_linux
kestrin_check "install ships the DLL, its import library, the service DLLs, Qt and the runtime" \
    install_layout
kestrin_check "every DLL that bin/ imports is in bin/ or in Windows" bin_imports_resolve
kestrin_check "each DLL's version resource holds the project's version, its names, a copyright" \
    version_resources_name_the_project
kestrin_check "bin/ is at most 10 MB, the runtime DLLs stripped" bin_is_small
kestrin_check "a program that crashes under wine fails, as a CTest case and from the shell" crash_fails
kestrin_check "a host in another folder loads bin/'s SDK with LoadLibraryExW and encrypts as Linux" \
    loads_bin_from_another_folder
kestrin_check "the installed bin/ runs a host from a fresh wine prefix, no WINEPATH" \
    installed_bin_runs_in_fresh_prefix

kestrin_checks_done 54-windows
