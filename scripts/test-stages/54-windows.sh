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

# The start-up poll sleeps with the system's Sleep; the service DLLs it loads
# (Qt comes with them; every DLL of bin/ must find its imports, checked below).
imports_sleep_and_its_dlls() {
    local dumped dll
    dumped="$("$triple-objdump" -p "$sdk_dll")" &&
        for dll in DorvMemberWebService.dll DorvNetwork.dll KERNEL32.dll; do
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

# The desktop process that the prefix's set-up started, and what it has open.
desktop_at_setup=""
record_the_desktop() {
    desktop_at_setup="$(kestrin_wine_desktop_pids "$WINEPREFIX")"
    echo "desktop: ${desktop_at_setup:-none}"
    [ -n "$desktop_at_setup" ] && [ "$(wc -w <<<"$desktop_at_setup")" -eq 1 ]
}

# No test started a desktop of its own (one that holds a copy of that test's
# output, so that the test runner waits for it past the test's end): the one
# desktop is still the set-up's, and it has nothing of the stage open.
one_desktop_for_the_run() {
    local now fd target
    now="$(kestrin_wine_desktop_pids "$WINEPREFIX")"
    echo "desktop at set-up: $desktop_at_setup, now: ${now:-none}"
    [ -n "$desktop_at_setup" ] && [ "$now" = "$desktop_at_setup" ] || return 1
    for fd in "/proc/$now/fd/"*; do
        target="$(readlink "$fd")" || continue
        case "$target" in
        "$WINEPREFIX"/drive_c/windows/*) ;;
        "$KESTRIN_ROOT"/* | "$build"/* | "$work"/*) echo "open: $target"; return 1 ;;
        esac
    done
    for fd in 0 1 2; do
        [ "$(readlink "/proc/$now/fd/$fd")" = /dev/null ] ||
            { echo "fd $fd: $(readlink "/proc/$now/fd/$fd")"; return 1; }
    done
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

# The version resource of each DLL, read back from the installed file: the
# project's version in both numeric and text forms, the names, a description
# and a copyright line.
project_version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' \
    "$KESTRIN_ROOT/CMakeLists.txt")"
version_resources_name_the_project() {
    local dll rc numbers field failed=0
    # shellcheck disable=SC2086 # the version is split at its dots
    numbers="$(IFS=.; set -- $project_version 0 0 0; echo "$1, $2, $3, $4")"
    [ -n "$project_version" ] || { echo "no project version in CMakeLists.txt"; return 1; }
    for dll in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll; do
        rc="$("$triple-windres" -i "$prefix/bin/$dll" -O rc)" || { echo "$dll: unreadable resources"; return 1; }
        for field in " FILEVERSION $numbers" " PRODUCTVERSION $numbers" " FILETYPE 0x2" \
            "VALUE \"FileVersion\", \"$project_version\"" \
            "VALUE \"ProductVersion\", \"$project_version\"" \
            'VALUE "ProductName", "DorvKestrinMemberServiceSDK"' \
            "VALUE \"OriginalFilename\", \"$dll\"" \
            'VALUE "FileDescription", "' 'VALUE "LegalCopyright", "Copyright '; do
            grep -F -- "$field" <<<"$rc" >/dev/null || { echo "$dll: no ${field# }"; failed=1; }
        done
        grep -E 'VALUE "FileDescription", "[^"]' <<<"$rc" >/dev/null ||
            { echo "$dll: an empty FileDescription"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}

# The runtime DLLs are installed stripped, and bin/ stays small.
bin_is_small() {
    local dll bytes
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        # Debian's copies carry their debugging sections (.debug_info and more).
        ! "$triple-objdump" -h "$prefix/bin/$dll" | grep -F ' .debug' ||
            { echo "$dll is not stripped"; return 1; }
    done
    bytes="$(du -sb "$prefix/bin" | cut -f1)" &&
        echo "bin/ holds $bytes bytes" && [ "$bytes" -le 10000000 ]
}

# A program that writes through a null pointer, run as CTest runs the tests
# (a test file of its own, through the same runner) and from the shell, must
# fail: with wine's debugger on, the crash would end with status 0.
crash_fails() {
    local crash="$build/tests/windows/kestrin_windows_crash.exe" tests="$work/crash-tests" status=0
    mkdir -p "$tests" &&
        printf 'add_test([=[crash]=] "%s" "%s")\n' "$emulator" "$crash" >"$tests/CTestTestfile.cmake" || return 1
    if ctest --test-dir "$tests" --output-on-failure >"$work/crash-ctest.txt" 2>&1; then
        cat "$work/crash-ctest.txt"
        echo "CTest passed a test that crashed"
        return 1
    fi
    "$emulator" "$crash" >"$work/crash.txt" 2>&1 || status=$?
    cat "$work/crash.txt"
    echo "status $status"
    # It got as far as the write, died there (an access violation, 0xC0000005,
    # whose low byte the status is) and printed no debugger's dump.
    grep -F 'writing through a null pointer' "$work/crash.txt" &&
        [ "$status" -eq 5 ] && ! grep -E 'still running|Unhandled exception|Register dump' "$work/crash.txt"
}

# A host in a folder of its own loads the installed bin/'s SDK by its full
# path with LoadLibraryExW, from this stage's wine prefix with nothing on
# WINEPATH, and its cipher is the Linux build's.
loads_bin_from_another_folder() {
    local host="$work/elsewhere/load_from_folder.exe" linux_host="${KESTRIN_MAIN_BUILD:-}/examples/sample_host"
    local cipher expected
    mkdir -p "$work/elsewhere" &&
        cp "$build/tests/windows/kestrin_windows_load_from_folder.exe" "$host" &&
        (cd "$work/elsewhere" && wine "$host" "$(kestrin_windows_path "$prefix/bin/DorvKestrinMemberServiceSDK.dll")") \
            >"$work/load-from-folder.txt" || { cat "$work/load-from-folder.txt"; return 1; }
    cipher="$(tr -d '\r' <"$work/load-from-folder.txt" | sed -n 's/^EncryptStringRC4: //p')"
    echo "cipher: $cipher"
    [ -n "$cipher" ] || return 1
    if [ -x "$linux_host" ]; then
        expected="$("$linux_host" 'Grüße, 東京' | sed -n 's/^EncryptStringRC4(".*"): //p')" &&
            echo "Linux: $expected" && [ "$cipher" = "$expected" ]
    fi
}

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
