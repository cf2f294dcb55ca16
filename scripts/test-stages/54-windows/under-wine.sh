# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 54: its variables are the stage's
# Stage 54's runs under wine: the build's tests through CTest on the prefix's
# one desktop, the sample session against the Linux one, a crash that must fail.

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
