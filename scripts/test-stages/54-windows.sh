#!/usr/bin/env bash
# The Windows x86-64 build, run under wine: Debian's mingw-w64 g++ (posix
# threads) builds the SDK, the stand-in service DLLs, the sample host and the
# tests against a real QtCore built for MinGW (scripts/qt-mingw.sh, cached
# outside the clone); CTest runs them through wine; the installed bin/ must
# then load and run from a fresh wine prefix with nothing on WINEPATH.
#   scripts/test-stages/54-windows.sh   # also run by scripts/test.sh
# KESTRIN_WINDOWS_BUILD_DIR keeps the build (default: a temporary folder);
# with KESTRIN_MAIN_BUILD (a Linux build) the sample session is compared
# byte for byte with the Linux one.
set -euo pipefail
: "${KESTRIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev

triple=x86_64-w64-mingw32
jobs=4
qt_prefix="$(bash "$KESTRIN_ROOT/scripts/qt-mingw.sh" | tail -1)"

if [ -n "${KESTRIN_WINDOWS_BUILD_DIR:-}" ]; then
    work="$KESTRIN_WINDOWS_BUILD_DIR"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
fi
build="$work/build"
prefix="$work/prefix"

# wine, headless and quiet, with its prefix inside the build folder. A kept
# wineserver makes each process start take a fraction of a second.
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no .NET or browser engine wanted
unset DISPLAY WINEPATH
wine_servers=("$WINEPREFIX")
stop_wine() {
    local p
    for p in "${wine_servers[@]}"; do
        WINEPREFIX="$p" wineserver -k 2>/dev/null || true
    done
    [ -n "${KESTRIN_WINDOWS_BUILD_DIR:-}" ] || rm -rf "$work"
}
trap stop_wine EXIT
# A new prefix with wine's null display driver: Qt's event loop makes a
# message window, which must not wait for a display that is not there.
new_wine_prefix() {
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
}
new_wine_prefix

# The Windows folders that the programs in the build tree take their DLLs
# from: the SDK's, the stand-in's, QtCore's and the compiler runtime's (the
# installed bin/ holds them all in one).
windows_path() { winepath -w "$1" 2>/dev/null; }
runtime_dir="$(dirname "$(realpath "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")")"
pthread_dir="$(dirname "$(realpath "$("$triple-g++-posix" -print-file-name=libwinpthread-1.dll)")")"
build_winepath=""
for dir in "$build/src" "$build/standin" "$qt_prefix/bin" "$runtime_dir" "$pthread_dir"; do
    build_winepath+="${build_winepath:+;}$(windows_path "$dir")"
done

# What CMake runs Windows programs through (tests, test discovery).
emulator="$work/run-windows"
cat >"$emulator" <<EMULATOR
#!/bin/sh
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export WINEPATH='$build_winepath'
exec wine "\$@"
EMULATOR
chmod +x "$emulator"

# GoogleTest for MinGW, from Debian's source of it.
gtest_build="$work/googletest"
cmake -S /usr/src/googletest -B "$gtest_build" \
    -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
    -DCMAKE_INSTALL_PREFIX="$work/googletest-prefix" >/dev/null
cmake --build "$gtest_build" -j "$jobs" >/dev/null
cmake --install "$gtest_build" >/dev/null

source "$KESTRIN_ROOT/scripts/stage-checks.sh"

configure_and_build() {
    # The main build's key, so the sample session can be compared byte for byte.
    local main_key="${KESTRIN_MAIN_BUILD:-}/kestrin/rc4-key.txt"
    if [ -f "$main_key" ] && [ ! -f "$build/kestrin/rc4-key.txt" ]; then
        mkdir -p "$build/kestrin" && cp -p "$main_key" "$build/kestrin/rc4-key.txt"
    fi
    cmake -S "$KESTRIN_ROOT" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRIN_STANDIN_SERVICE=ON \
        -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
        -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
        -DGTest_DIR="$work/googletest-prefix/lib/cmake/GTest" &&
        cmake --build "$build" -j "$jobs"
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

# Under heavy load wine now and then fails to start a process or one never
# gets going (about one run in ten here); a failed test is run once more and
# named, so a flake shows without failing the stage, and a real fault, which
# fails twice, still does.
ctest_under_wine() {
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 && return 0
    echo "run once more: the tests that failed above"
    ctest --test-dir "$build" --output-on-failure --rerun-failed --timeout 120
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
    DORV_STANDIN_SCENARIO="$(windows_path "$scenario")" \
        DORV_STANDIN_LOG="$(windows_path "$work/sample-calls.log")" \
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
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null &&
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

# A host built against the installed package, run from a fresh wine prefix
# with nothing on WINEPATH: only what bin/ holds may make it work.
installed_bin_runs_in_fresh_prefix() {
    local host_build="$work/install-host" fresh="$work/wine-fresh"
    rm -rf "$fresh" &&
        cmake -S "$KESTRIN_ROOT/tests/install" -B "$host_build" \
            -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release \
            -DDorvKestrinMemberServiceSDK_DIR="$prefix/lib/cmake/DorvKestrinMemberServiceSDK" \
            -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
            >/dev/null &&
        cmake --build "$host_build" >/dev/null &&
        cp "$host_build/install_host.exe" "$prefix/bin/" &&
        wine_servers+=("$fresh") &&
        (
            export WINEPREFIX="$fresh"
            unset WINEPATH
            new_wine_prefix
            cd "$work" && wine "$prefix/bin/install_host.exe"
        ) | tee "$work/install-host.txt" &&
        grep -F 'install host: ok' "$work/install-host.txt"
}

kestrin_check "the SDK, the stand-in, the sample host and the tests build for Windows" \
    configure_and_build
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
