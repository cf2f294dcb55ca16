#!/usr/bin/env bash
# The Windows x86-64 build, run under wine: Debian's mingw-w64 g++ (posix
# threads) builds the SDK, the stand-in service DLLs, the sample host and the
# tests against a real QtCore built for MinGW (scripts/qt-mingw.sh, cached
# outside the clone); CTest runs them through wine; the installed bin/ must
# then load and run from a fresh wine prefix with nothing on WINEPATH.
#   scripts/test-stages/54-windows.sh   # also run by scripts/test.sh
# The build is the one scripts/windows-env.sh shares with the other Windows
# stages (KESTRIN_WINDOWS_BUILD_DIR); with KESTRIN_MAIN_BUILD (a Linux build)
# the sample session is compared byte for byte with the Linux one.
set -euo pipefail
: "${KESTRIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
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
source "$KESTRIN_ROOT/scripts/stage-checks.sh"

prefix=""
build_and_install() {
    prefix="$(kestrin_windows_prefix)"
}

sdk_dll="$build/src/DorvKestrinMemberServiceSDK.dll"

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

names_without_lib_prefix() {
    local name
    for name in src/DorvKestrinMemberServiceSDK.dll src/DorvKestrinMemberServiceSDK.lib \
        standin/DorvMemberWebService.dll standin/DorvNetwork.dll; do
        [ -f "$build/$name" ] || { echo "missing $name"; return 1; }
    done
}

# The start-up poll sleeps with the system's Sleep; the DLLs it loads.
imports_sleep_and_its_dlls() {
    local dumped dll
    dumped="$("$triple-objdump" -p "$sdk_dll")" &&
        for dll in DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll KERNEL32.dll; do
            grep -F "DLL Name: $dll" <<<"$dumped" >/dev/null || { echo "no import from $dll"; return 1; }
        done &&
        awk '/DLL Name: KERNEL32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on' <<<"$dumped" |
        grep -E '[[:space:]]Sleep$'
}

# Every test once, as many side by side as there are cores: a test passes or
# fails on its first run.
ctest_under_wine() {
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 120
}

# The sample host's whole session under wine prints what the Linux build
# prints, CR/LF aside, and exits with status 0; the member's texts are not
# ASCII, and the stand-in takes its scenario and call log as Windows paths.
sample_session_matches_linux() {
    local linux_host="${KESTRIN_MAIN_BUILD:-}/examples/sample_host" text='text to encrypt'
    local scenario="$work/sample-scenario.json"
    cat >"$scenario" <<'SCENARIO'
{"member_id": "M-\u00e9\u6771", "login_info": ["token", "gr\u00fc\u00dfe@example.com",
 "\u6771\u4eac", "Zo\u00eb", "\u015cmith \ud83d\ude00", "https://example.com/a.png", "2024-03-15"]}
SCENARIO
    DORV_STANDIN_SCENARIO="$(kestrin_windows_path "$scenario")" \
        DORV_STANDIN_LOG="$(kestrin_windows_path "$work/sample-calls.log")" \
        "$emulator" "$build/examples/sample_host.exe" "$text" >"$work/sample-windows.txt" &&
        tr -d '\r' <"$work/sample-windows.txt" >"$work/sample-windows-lf.txt" &&
        grep -F 'login callback result: 2' "$work/sample-windows-lf.txt" &&
        # The call log is written in binary mode: LF alone, no CR.
        [ -s "$work/sample-calls.log" ] && [ "$(tr -cd '\r' <"$work/sample-calls.log" | wc -c)" -eq 0 ] &&
        if [ -x "$linux_host" ]; then
            DORV_STANDIN_SCENARIO="$scenario" "$linux_host" "$text" >"$work/sample-linux.txt" &&
                diff "$work/sample-linux.txt" "$work/sample-windows-lf.txt"
        fi
}

install_layout() {
    local file
    for file in bin/DorvKestrinMemberServiceSDK.dll lib/DorvKestrinMemberServiceSDK.lib \
        bin/DorvMemberWebService.dll bin/DorvNetwork.dll bin/Qt5Core.dll \
        bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll \
        include/DorvKestrinMemberServiceSDK.h \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfig.cmake; do
        [ -f "$prefix/$file" ] || { echo "missing $file"; return 1; }
    done
}

# Every DLL that a DLL of bin/ imports is either in bin/ or part of Windows.
bin_imports_resolve() {
    local dll name missing=0
    for dll in "$prefix"/bin/*.dll; do
        while read -r name; do
            if [ ! -f "$prefix/bin/$name" ] &&
                [ -z "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$name")" ]; then
                echo "$(basename "$dll") imports $name, which is neither in bin/ nor in Windows"
                missing=1
            fi
        done < <("$triple-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    [ "$missing" -eq 0 ]
}

# A host built against the installed package, copied with bin/ into a folder
# of its own and run from a fresh wine prefix with nothing on WINEPATH: only
# what bin/ holds may make it work.
installed_bin_runs_in_fresh_prefix() {
    local host_build="$work/install-host" app="$work/app" status=0
    cmake -S "$KESTRIN_ROOT/tests/install" -B "$host_build" \
        -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DDorvKestrinMemberServiceSDK_DIR="$prefix/lib/cmake/DorvKestrinMemberServiceSDK" \
        -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
        >/dev/null &&
        cmake --build "$host_build" >/dev/null &&
        cp -r "$prefix/bin" "$app" && cp "$host_build/install_host.exe" "$app/" || return 1
    kestrin_wine_prefix "$work/wine-fresh" &&
        (cd "$work" && wine "$app/install_host.exe") >"$work/install-host.txt" || status=1
    export WINEPREFIX="$work/wine"
    cat "$work/install-host.txt"
    [ "$status" -eq 0 ] && grep -F 'install host: ok' "$work/install-host.txt"
}

kestrin_check "the SDK, the stand-in, the sample host and the tests build for Windows and install" \
    build_and_install
kestrin_checks_stop_if_failed 54-windows
kestrin_check "a fresh wine prefix boots" kestrin_wine_prefix "$work/wine"
kestrin_check "DorvKestrinMemberServiceSDK.dll and .lib, the stand-in DLLs without lib prefix" \
    names_without_lib_prefix
kestrin_check "the export table is exactly the eleven undecorated names" exports_the_eleven_names
kestrin_check "imports Sleep, the service DLLs and Qt" imports_sleep_and_its_dlls
kestrin_check "every test passes under wine" ctest_under_wine
kestrin_check "the sample session under wine prints what the Linux build prints, LF-only log" \
    sample_session_matches_linux
kestrin_check "install ships the DLL, its import library, the service DLLs, Qt and the runtime" \
    install_layout
kestrin_check "every DLL that bin/ imports is in bin/ or in Windows" bin_imports_resolve
kestrin_check "the installed bin/ runs a host from a fresh wine prefix, no WINEPATH" \
    installed_bin_runs_in_fresh_prefix

kestrin_checks_done 54-windows
