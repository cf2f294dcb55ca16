#!/usr/bin/env bash
# The test command's own interface: its usage and the settings it refuses, a
# stage run by hand, the Debian packages it installs before anything runs
# (with apt-get, dpkg-query and id faked on PATH, so nothing is installed).
# That the stages declare their packages is stage 27's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
kestrin_stage_work
unset KESTRIN_PACKAGES_READY

# Runs scripts/test.sh with ARGS in a build folder that must never be made:
# every case here ends before the build. Output in $work/out and $work/err.
never_built="$work/never-built"
run_test_command() {
    local status=0
    KESTRIN_TEST_BUILD_DIR="$never_built" timeout 120 "$root/scripts/test.sh" "$@" \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [ -e "$never_built" ]; then
        echo "the test command went on to the build"
        return 99
    fi
    return "$status"
}

prints_usage() {
    local status=0
    run_test_command "$1" || status=$?
    [ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/err"; return 1; }
    [ "$(head -n 1 "$work/out")" = "Usage: scripts/test.sh [NUMBER...]" ] &&
        grep -e '-h, --help' "$work/out" >/dev/null && grep KESTRIN_TEST_PARALLEL "$work/out" >/dev/null &&
        [ ! -s "$work/err" ] || { cat "$work/out" "$work/err"; return 1; }
}
for option in --help -h; do
    kestrin_check "scripts/test.sh $option prints the usage and builds nothing" prints_usage "$option"
done

# refuses EXPECTED_TEXT ARGS...: status 2 and one line on standard error.
refuses() {
    local expected="$1" status=0
    shift
    run_test_command "$@" || status=$?
    cat "$work/err"
    [ "$status" -eq 2 ] || { echo "exit status $status, not 2"; return 1; }
    [ "$(wc -l <"$work/err")" -eq 1 ] || { echo "not one line"; return 1; }
    grep -F -- "$expected" "$work/err" >/dev/null || { echo "no '$expected' in it"; return 1; }
}
kestrin_check "an unknown option is refused in one line" refuses "unknown option --fast" --fast
kestrin_check "a stage number that names no stage is refused in one line" \
    refuses "no test stage numbered 7 " 7
refuses_parallel() {
    KESTRIN_TEST_PARALLEL="$1" refuses "KESTRIN_TEST_PARALLEL must be a positive whole number of jobs, not '$1'" 40
}
for value in 0 -3 abc 1.5 "2 3" 04 +2 1e3; do
    kestrin_check "KESTRIN_TEST_PARALLEL='$value' is refused in one line" refuses_parallel "$value"
done

# A stage run by hand says how to run it instead, and does nothing else.
says_how_to_run() {
    local stage="$1" name status=0
    name="$(basename "$stage")"
    env -u KESTRIN_ROOT -u KESTRIN_MAIN_BUILD -u KESTRIN_PACKAGES_READY timeout 60 bash "$stage" \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    cat "$work/out" "$work/err"
    [ "$status" -eq 2 ] && [ ! -s "$work/out" ] &&
        [ "$(cat "$work/err")" = "$name is a stage of the test command: run it as scripts/test.sh ${name%%-*}" ]
}
for stage in "$root"/scripts/test-stages/*.sh; do
    name="$(basename "$stage")"
    kestrin_check "$name run by hand says to run it as scripts/test.sh ${name%%-*}" \
        says_how_to_run "$stage"
done

# Fakes on PATH: dpkg-query reports the packages of KESTRIN_FAKE_MISSING as
# not installed (and asks the real one about the rest), id -u prints
# KESTRIN_FAKE_UID, apt-get logs its arguments and fails an install.
fakes="$work/fakes"
mkdir -p "$fakes"
cat >"$fakes/dpkg-query" <<'FAKE'
#!/bin/sh
for arg in "$@"; do
    for missing in $KESTRIN_FAKE_MISSING; do
        [ "$arg" = "$missing" ] && { echo "dpkg-query: no packages found matching $arg" >&2; exit 1; }
    done
done
exec /usr/bin/dpkg-query "$@"
FAKE
cat >"$fakes/id" <<'FAKE'
#!/bin/sh
[ "$1" = -u ] && { echo "$KESTRIN_FAKE_UID"; exit 0; }
exec /usr/bin/id "$@"
FAKE
cat >"$fakes/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$KESTRIN_FAKE_APT_LOG"
case " $* " in *" install "*) exit 100 ;; esac
FAKE
chmod +x "$fakes"/*
apt_log="$work/apt-get.log"
export KESTRIN_FAKE_APT_LOG="$apt_log"

# The stages chosen below and what they and the main build declare: the one
# package each of the main build, stage 40 and stage 90 (not chosen) is
# missing, with Node's (53 declares them; a node and an npm on PATH stand).
missing="libgtest-dev valgrind gcovr nodejs npm"
expected="libgtest-dev valgrind"
if ! command -v node >/dev/null; then expected+=" nodejs"; fi
if ! command -v npm >/dev/null; then expected+=" npm"; fi
expected="$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')"
expected="${expected% }"

# The test command for stages 40 and 53 with the packages above missing, as
# the user id UID; its exit status in $status.
status=0
run_with_missing_packages() {
    status=0
    rm -f "$apt_log"
    PATH="$fakes:$PATH" KESTRIN_FAKE_MISSING="$missing" KESTRIN_FAKE_UID="$1" \
        run_test_command 40 53 || status=$?
}

prints_the_line_to_run() {
    run_with_missing_packages 1000
    cat "$work/err"
    [ "$status" -eq 1 ] || { echo "exit status $status, not 1"; return 1; }
    [ ! -e "$apt_log" ] || { echo "apt-get ran:"; cat "$apt_log"; return 1; }
    [ "$(sed -n 1p "$work/err")" = "Missing Debian packages: $expected. Install them with:" ] &&
        [ "$(wc -l <"$work/err")" -eq 2 ] &&
        sed -n 2p "$work/err" | grep -E "^  (sudo apt-get update && )?sudo apt-get install -y --no-install-recommends $expected\$" >/dev/null
}
kestrin_check "as another user: stops before the build with the one apt-get line for the missing packages" \
    prints_the_line_to_run

installs_once() {
    run_with_missing_packages 0
    cat "$apt_log"
    [ "$status" -ne 0 ] || { echo "a failed install did not stop the test command"; return 1; }
    [ "$(grep -c ' install ' "$apt_log")" -eq 1 ] &&
        grep -Ex -- "-o DPkg::Lock::Timeout=900 install -y --no-install-recommends $expected" "$apt_log" >/dev/null &&
        [ "$(grep -vc -- '-o DPkg::Lock::Timeout=900 \(update\|install .*\)$' "$apt_log")" -eq 0 ] &&
        { [ "$(wc -l <"$apt_log")" -eq 1 ] || [ "$(sed -n 1p "$apt_log")" = "-o DPkg::Lock::Timeout=900 update" ]; }
}
kestrin_check "as root: one apt-get install of every missing package, at most an update before it" installs_once

# Under the test command a stage only checks: a package missing there was
# declared by nobody, and fails the stage in one line without apt-get.
stage_only_checks() {
    local status=0
    rm -f "$apt_log"
    PATH="$fakes:$PATH" KESTRIN_FAKE_MISSING=valgrind KESTRIN_FAKE_UID=0 KESTRIN_PACKAGES_READY=1 \
        KESTRIN_MAIN_BUILD="$work/no-build" timeout 60 bash "$root/scripts/test-stages/40-valgrind-load-unload.sh" \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    cat "$work/err"
    [ "$status" -eq 1 ] && [ ! -e "$apt_log" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
        grep -F "Missing Debian packages: valgrind, needed by scripts/test-stages/40-valgrind-load-unload.sh" \
            "$work/err" >/dev/null
}
kestrin_check "under the test command a stage's missing package fails it in one line, with no apt-get" \
    stage_only_checks

kestrin_checks_done 25-test-command
