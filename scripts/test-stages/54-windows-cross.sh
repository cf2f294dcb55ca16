#!/usr/bin/env bash
# The Windows x86-64 build, checked with Debian's mingw-w64 cross compiler
# through the project's own CMake (KESTRIN_STANDIN_SERVICE=OFF, DORV_SDK_DIR),
# as far as this machine allows:
#  - every source of the library and the public header compile for Windows,
#    against the Qt 5 headers of this machine (there is no Qt for MinGW here);
#  - the DLL links, against import libraries made with dlltool for exactly the
#    Qt and service symbols the library's objects import (so the link proves
#    everything else resolves, not that those DLLs provide these symbols);
#  - its name, import library, export table, imports and install layout.
set -euo pipefail
: "${KESTRIN_ROOT:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages cmake make qtbase5-dev g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

triple=x86_64-w64-mingw32
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
qt_dir="$work/qt5"      # a package config for Qt5::Core: this machine's headers
maker_dir="$work/maker" # DORV_SDK_DIR: the service's import libraries and DLLs
build="$work/build"
mkdir -p "$qt_dir" "$maker_dir/lib" "$maker_dir/bin"

qt_headers="$(pkg-config --variable=includedir Qt5Core)"
cat >"$qt_dir/Qt5Config.cmake" <<CONFIG
set(Qt5_FOUND TRUE)
set(Qt5Core_FOUND TRUE)
if(NOT TARGET Qt5::Core)
    add_library(Qt5::Core SHARED IMPORTED)
    set_target_properties(Qt5::Core PROPERTIES
        IMPORTED_IMPLIB "$qt_dir/libQt5Core.a"
        IMPORTED_LOCATION "$qt_dir/Qt5Core.dll"
        INTERFACE_INCLUDE_DIRECTORIES "$qt_headers;$qt_headers/QtCore")
endif()
CONFIG

# Placeholders until the objects show what they import: empty import
# libraries, and DLLs with nothing in them for the install step to ship.
echo 'int kestrin_placeholder_dll;' >"$work/placeholder.c"
for dll in "$qt_dir/Qt5Core.dll" "$maker_dir/bin/DorvMemberWebService.dll" \
    "$maker_dir/bin/DorvNetwork.dll"; do
    "$triple-gcc-posix" -shared -o "$dll" "$work/placeholder.c"
done
for implib in "$qt_dir/libQt5Core.a" "$maker_dir/lib/DorvMemberWebService.lib" \
    "$maker_dir/lib/DorvNetwork.lib"; do
    "$triple-ar" rcs "$implib"
done

cmake -S "$KESTRIN_ROOT" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror \
    -DKESTRIN_STANDIN_SERVICE=OFF -DDORV_SDK_DIR="$maker_dir" -DQt5_DIR="$qt_dir" >/dev/null

source "$KESTRIN_ROOT/scripts/stage-checks.sh"

compile_library_sources() {
    cmake --build "$build" --target DorvKestrinSdkObjects -j "$(nproc)"
}

compile_public_header() {
    local header_check="$KESTRIN_ROOT/tests/exports/header_c99_check.c"
    "$triple-gcc-posix" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only \
        -I"$KESTRIN_ROOT/include" "$header_check" &&
        "$triple-gcc-posix" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only \
            -DDORV_KESTRIN_SDK_BUILDING -I"$KESTRIN_ROOT/include" "$header_check"
}

# An import library for DLL holding the symbols that the objects import
# (their __imp_ references, which dllimport declarations make) and whose
# mangled name matches PATTERN.
make_import_library() {
    local dll="$1" pattern="$2" implib="$3" def="$work/${1%.dll}.def"
    {
        echo "LIBRARY $dll"
        echo "EXPORTS"
        find "$build/src" -name '*.obj' -exec "$triple-nm" -u {} + |
            awk '{print $NF}' | sed -n 's/^__imp_//p' | grep -E "$pattern" | sort -u
    } >"$def" &&
        [ "$(wc -l <"$def")" -gt 2 ] &&
        "$triple-dlltool" -d "$def" -l "$implib" -D "$dll"
}

import_libraries() {
    make_import_library Qt5Core.dll '^_Z(N|NK)?[0-9]+[Qq]|^_Z[0-9]+q' "$qt_dir/libQt5Core.a" &&
        make_import_library DorvMemberWebService.dll \
            '^_Z(N|NK|TV|TI)(22CDorvQApplicationAgent|21CDorvMemberWebService)' \
            "$maker_dir/lib/DorvMemberWebService.lib" &&
        make_import_library DorvNetwork.dll '^_ZN18CDorvNetworkCenter' "$maker_dir/lib/DorvNetwork.lib"
}

link_dll_and_sample_host() {
    cmake --build "$build" -j "$(nproc)"
}

sdk_dll="$build/src/DorvKestrinMemberServiceSDK.dll"

names_without_lib_prefix() {
    [ -f "$sdk_dll" ] && [ -f "$build/src/DorvKestrinMemberServiceSDK.lib" ] &&
        [ -z "$(find "$build" -name 'libDorvKestrin*')" ]
}

# The names after "[Ordinal/Name Pointer] Table" in objdump -p.
exported_names() {
    "$triple-objdump" -p "$1" |
        awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
             on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
             on {on = 0}' | sort
}

exports_the_eleven_names() {
    local expected
    expected="$(printf '%s\n' CheckInternetConnection EncryptStringRC4 GetMachineId GetMemberInfo \
        GetUserMemberID Initial IsLogin LoginPolling MemberLogout SetLoginCallback \
        SetUsingExternalProxyDialog | sort)"
    diff <(echo "$expected") <(exported_names "$sdk_dll")
}

# The DLLs it loads, and Sleep from the system for the start-up poll.
imports() {
    local dumped
    dumped="$("$triple-objdump" -p "$sdk_dll")" &&
        for dll in DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll KERNEL32.dll; do
            grep -qF "DLL Name: $dll" <<<"$dumped" || { echo "no import from $dll"; return 1; }
        done &&
        awk '/DLL Name: KERNEL32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on' <<<"$dumped" |
        grep -E '[[:space:]]Sleep$'
}

sample_host_links() {
    local host="$build/examples/sample_host.exe"
    [ -f "$host" ] && "$triple-objdump" -p "$host" | grep -F 'DLL Name: DorvKestrinMemberServiceSDK.dll'
}

install_layout() {
    local prefix="$work/prefix" file
    cmake --install "$build" --prefix "$prefix" >/dev/null &&
        for file in bin/DorvKestrinMemberServiceSDK.dll lib/DorvKestrinMemberServiceSDK.lib \
            bin/DorvMemberWebService.dll bin/DorvNetwork.dll bin/Qt5Core.dll \
            include/DorvKestrinMemberServiceSDK.h lib/pkgconfig/DorvKestrinMemberServiceSDK.pc \
            lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfigVersion.cmake; do
            [ -f "$prefix/$file" ] || { echo "missing $file"; return 1; }
        done
}

kestrin_check "every library source compiles for Windows x86-64" compile_library_sources
kestrin_check "the public header compiles as C99 for Windows" compile_public_header
kestrin_check "import libraries for the imported Qt and service symbols" import_libraries
kestrin_check "the DLL and the sample host link" link_dll_and_sample_host
kestrin_check "DorvKestrinMemberServiceSDK.dll and .lib, no lib prefix" names_without_lib_prefix
kestrin_check "the export table is exactly the eleven undecorated names" exports_the_eleven_names
kestrin_check "imports the service DLLs, Qt and Sleep" imports
kestrin_check "the sample host imports the DLL" sample_host_links
kestrin_check "install ships the DLL, its import library and the DLLs it loads" install_layout

kestrin_checks_done windows-cross
