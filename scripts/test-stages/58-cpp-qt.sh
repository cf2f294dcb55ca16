#!/usr/bin/env bash
# The C++ and Qt interfaces as hosts get them: installed from the main build
# and from the Windows build, with hosts built against the installed package
# by a project of their own (tests/cpp_qt/installed, every warning an error).
# On Linux the installed hosts run their sessions; under wine the Windows
# build's tests of both interfaces run, and the installed QtCore host runs a
# thousand polls (on the main thread and on a worker) and leaves at random
# moments with its own status. The Widgets host runs on Linux only (CTest):
# the MinGW Qt here is QtCore alone.
#   scripts/test-stages/58-cpp-qt.sh   # also run by scripts/test.sh
# Debian packages: cmake make g++ clang-14 qtbase5-dev qtbase5-dev-tools googletest dpkg-dev
# Debian packages: perl python3 util-linux wine wine64 g++-mingw-w64-x86-64-posix
# Debian packages: gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
# Debian packages: libbenchmark-dev libicu-dev libssl-dev procps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
: "${KESTRIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/windows-env.sh"
unset LD_LIBRARY_PATH

build="$kestrin_windows_build"
hosts_project="$KESTRIN_ROOT/tests/cpp_qt/installed"
scenario_json='{"startup_ms": 0, "login_poll_ms": 1}'
work="$(mktemp -d)"
finish() {
    kestrin_wine_stop
    rm -rf "$work"
}
trap finish EXIT

# --- Linux: the main build's install -------------------------------------

linux_prefix="$work/linux-prefix"
linux_hosts="$work/linux-hosts"

linux_hosts_build() {
    cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$linux_prefix" >/dev/null &&
        cmake -S "$hosts_project" -B "$linux_hosts" -DCMAKE_PREFIX_PATH="$linux_prefix" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$linux_hosts" -j "$(nproc)"
}

# The sample sessions print the login result and the member's texts; the Qt
# one's cipher is the C++ one's for the same text. (ASCII: a Windows
# program's narrow argv is in the ANSI code page.)
sample_text='text to encrypt, twice'
linux_samples_run() {
    local text="$sample_text"
    env -i "$linux_hosts/samples/cpp_session" "$text" >"$work/cpp-linux.txt" &&
        env -i "$linux_hosts/samples/qt_session" "$text" >"$work/qt-linux.txt" &&
        cat "$work/cpp-linux.txt" "$work/qt-linux.txt" &&
        grep -x 'login result: 2' "$work/cpp-linux.txt" && grep -x 'status: Success' "$work/qt-linux.txt" &&
        [ "$(grep '^EncryptStringRC4: ' "$work/cpp-linux.txt")" = "$(grep '^EncryptStringRC4: ' "$work/qt-linux.txt")" ]
}

# The installed Qt host: a thousand polls, every report on the object's thread.
linux_host_polls() {
    local thread
    echo "$scenario_json" >"$work/scenario.json"
    for thread in main worker; do
        env -i DORV_STANDIN_SCENARIO="$work/scenario.json" \
            "$linux_hosts/qt_interface_host" core polls "$thread" 1000 || return 1
    done
}

# --- Windows: the Windows build and its install --------------------------

prefix=""
windows_build_and_install() {
    prefix="$(kestrin_windows_prefix)"
}

# The Windows build's tests of the two interfaces, under wine.
windows_interface_tests() {
    ctest --test-dir "$build" --output-on-failure -R '^cppqt\.' -j "$(nproc)" --timeout 120 \
        >"$work/ctest.txt" 2>&1
    local status=$?
    cat "$work/ctest.txt"
    [ "$status" -eq 0 ] && grep -E '^100% tests passed, 0 tests failed out of [1-9]' "$work/ctest.txt"
}

app="$work/app"
# The hosts project built with MinGW against the installed Windows package,
# put into a folder of its own with the install's bin/.
windows_hosts_build() {
    local qt_prefix hosts="$work/windows-hosts"
    qt_prefix="$(bash "$KESTRIN_ROOT/scripts/qt-mingw.sh" | tail -1)" &&
        cmake -S "$hosts_project" -B "$hosts" \
            -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release \
            -DDorvKestrinMemberServiceSDK_DIR="$prefix/lib/cmake/DorvKestrinMemberServiceSDK" \
            -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
            >/dev/null &&
        cmake --build "$hosts" -j "$(nproc)" &&
        cp -r "$prefix/bin" "$app" &&
        cp "$hosts/qt_interface_host.exe" "$hosts/samples/cpp_session.exe" \
            "$hosts/samples/qt_session.exe" "$app/"
}

# Runs a program of $app under wine, from the stage's folder, with the
# stand-in's quick scenario; at most 60 seconds.
run_in_app() {
    (cd "$work" && DORV_STANDIN_SCENARIO="$(kestrin_windows_path "$work/scenario.json")" \
        timeout -k 5 60 wine "$app/$1" "${@:2}")
}

# The Windows sessions print what the Linux ones print (the builds share the key).
windows_samples_match_linux() {
    local text="$sample_text" name
    for name in cpp qt; do
        (cd "$work" && timeout -k 5 60 wine "$app/${name}_session.exe" "$text") |
            tr -d '\r' >"$work/$name-windows.txt" || return 1
        cat "$work/$name-windows.txt"
        diff "$work/$name-linux.txt" "$work/$name-windows.txt" || return 1
    done
}

windows_host_polls() {
    local thread
    for thread in main worker; do
        run_in_app qt_interface_host.exe core polls "$thread" 1000 | tr -d '\r' >"$work/polls.txt" ||
            { cat "$work/polls.txt"; return 1; }
        cat "$work/polls.txt"
        echo "$thread: $(grep '^polls:' "$work/polls.txt")" >>"$work/polls-seen.txt"
        grep -E '^polls:1000 wrong_thread:0 ' "$work/polls.txt" &&
            [ "$(grep -c -x GetLoginCallback "$work/polls.txt")" -eq 1 ] || return 1
        # The loop's 2 ms timer went on: no gap of a second or more.
        [ "$(sed -n 's/.* max_gap_ms:\([0-9]*\) .*/\1/p' "$work/polls.txt")" -lt 1000 ] || return 1
    done
}

# exit() from a timer, QCoreApplication::exit with main's return, exit() from
# the slot: at random moments of the polls, each run ends with its status.
windows_host_exits() {
    local how delay status got failed=0
    for how in exit quit slot-exit; do
        for _ in 1 2 3 4 5; do
            if [ "$how" = slot-exit ]; then delay=$((1 + RANDOM % 20)); else delay=$((RANDOM % 60)); fi
            status=$((1 + RANDOM % 100))
            got=0
            run_in_app qt_interface_host.exe core exit "$how" "$delay" "$status" >/dev/null || got=$?
            echo "$how after $delay: status $got, expected $status"
            [ "$got" -eq "$status" ] || failed=1
        done
    done
    [ "$failed" -eq 0 ]
}

kestrin_check "hosts build against the installed Linux package, -Werror -pedantic" linux_hosts_build
kestrin_checks_stop_if_failed 58-cpp-qt
kestrin_check "the installed C++ and Qt sample sessions run with no environment" linux_samples_run
kestrin_check "the installed Qt host: 1000 polls, each signal on the object's thread" linux_host_polls
kestrin_check "the SDK and its tests build for Windows and install" windows_build_and_install
kestrin_checks_stop_if_failed 58-cpp-qt
kestrin_check "a fresh wine prefix boots" kestrin_wine_prefix "$work/wine"
echo "$scenario_json" >"$work/scenario.json"
kestrin_check "the C++ and Qt interface tests pass under wine" windows_interface_tests
kestrin_check "hosts build with MinGW against the installed Windows package" windows_hosts_build
kestrin_checks_stop_if_failed 58-cpp-qt
kestrin_check "the sample sessions under wine print what Linux prints" windows_samples_match_linux
kestrin_check "under wine: 1000 polls, each signal on the object's thread, the loop ticking" \
    windows_host_polls
# What the host's loop saw under wine, for the log.
sed 's/^/    /' "$work/polls-seen.txt" 2>/dev/null || true
kestrin_check "under wine: leaving at random moments of the polls ends with the host's status" \
    windows_host_exits

kestrin_checks_done 58-cpp-qt
