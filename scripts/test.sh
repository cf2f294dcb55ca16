#!/usr/bin/env bash
# Builds everything and runs every test: the main build's CTest suite and each
# further stage in scripts/test-stages/, side by side. Run with --help for the
# usage. Before anything runs it installs the Debian packages that the main
# build and the chosen stages declare (their "# Debian packages:" lines), in
# one apt-get call; the stages then only check for them.
# The stages run at most KESTRIN_TEST_PARALLEL at a time, the longest first;
# each one's output goes to a log that is printed whole, in name order, once it
# has ended. Stages numbered 90 and above run after all the others, as they
# read what those left. The suite and each stage get a fresh TMPDIR of their
# own, which must be empty at the end.
set -euo pipefail

# Each step is a function, written in the order that main(), at the end,
# calls them.

usage() {
    cat <<USAGE
Usage: scripts/test.sh [NUMBER...]
  scripts/test.sh          build the main tree (build-test/), run its CTest suite
                           and every stage of scripts/test-stages/
  scripts/test.sh 51 53    build the main tree, run only the stages numbered
                           (no CTest suite)
  -h, --help               print this and exit
Settings:
  KESTRIN_TEST_PARALLEL    jobs at a time, a positive whole number (default: a
                           third of the cores, at least 2)
  KESTRIN_TEST_BUILD_DIR   the main tree (default: build-test/)
  KESTRIN_FUZZ_SECONDS     how long each fuzz target runs (default: 60)
As root, it installs the missing Debian packages first; as another user, it
prints the apt-get line to run and stops.
USAGE
}

# Refuses an unknown option (a number names a stage); --help prints the usage.
check_arguments() {
    local argument
    for argument in "$@"; do
        case "$argument" in
        -h | --help)
            usage
            exit 0
            ;;
        [0-9]*) ;;
        *)
            echo "scripts/test.sh: unknown option $argument (scripts/test.sh --help prints the usage)" >&2
            exit 2
            ;;
        esac
    done
}

# How many jobs run at a time: $parallel.
choose_parallel() {
    cores="$(nproc)"
    parallel="${KESTRIN_TEST_PARALLEL:-$((cores / 3 > 2 ? cores / 3 : 2))}"
    if ! [[ "$parallel" =~ ^[1-9][0-9]{0,5}$ ]]; then
        echo "scripts/test.sh: KESTRIN_TEST_PARALLEL must be a positive whole number of jobs, not '$parallel'" >&2
        exit 2
    fi
}

# The stage scripts to run: every one, or those numbered: $stages.
choose_stages() {
    local number found
    shopt -s nullglob
    stages=()
    if [ $# -eq 0 ]; then
        stages=("$root"/scripts/test-stages/*.sh)
        return
    fi
    for number in "$@"; do
        found=("$root"/scripts/test-stages/"$number"-*.sh)
        if [ ${#found[@]} -eq 0 ]; then
            echo "scripts/test.sh: no test stage numbered $number in scripts/test-stages/" >&2
            exit 2
        fi
        stages+=("${found[@]}")
    done
}

# Every package the main build (with its benchmarks) and the chosen stages
# need, installed here at once: the stages run side by side and must not call
# apt-get themselves.
install_packages() {
    local declared
    mapfile -t declared < <(kestrin_declared_packages "${stages[@]}")
    kestrin_install_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}" "${declared[@]}"
    export KESTRIN_PACKAGES_READY=1
}

# Built by GCC, the main build counts which lines of src/ the suite and the
# stages run; the last stage (90-coverage.sh) prints the figures.
# (clang defines __GNUC__ too.)
choose_coverage() {
    local macros
    macros="$("${CXX:-c++}" -dM -E -x c++ /dev/null 2>/dev/null || true)"
    coverage=OFF
    case "$macros" in
    *__clang__*) ;;
    *__GNUC__*) coverage=ON ;;
    esac
}

# Each background job runs in a session of its own: ending it ends its group.
stop_groups() {
    local pid
    for pid in "$@"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
}
stop_toolchains() { stop_groups "${toolchain_pids[@]}"; }

# The Windows stages' toolchains (QtCore and GoogleTest for MinGW, cached
# outside the clone) build beside the main build, so that a cold run uses every
# core from the start; a stage that needs one waits on its cache's lock and
# finds it ready. A failure here shows again in the stage that needs it.
prefetch_toolchains() {
    local stage toolchain toolchains=()
    for stage in "${stages[@]}"; do
        case "$(basename "$stage")" in
        23-* | 24-* | 54-* | 55-* | 56-* | 57-* | 58-* | 61-* | 63-* | 70-*) toolchains=(qt-mingw gtest-mingw) ;;
        esac
    done
    toolchain_pids=()
    trap stop_toolchains EXIT
    mkdir -p "$build"
    for toolchain in "${toolchains[@]}"; do
        setsid bash "$root/scripts/$toolchain.sh" >"$build/$toolchain.log" 2>&1 </dev/null &
        toolchain_pids+=("$!")
    done
}

# Ended by now, unless no stage that needed it ran.
wait_for_toolchains() {
    local pid
    for pid in "${toolchain_pids[@]}"; do
        wait "$pid" || true
    done
    toolchain_pids=()
}

# The main tree, and its coverage counts: a whole run counts from zero; chosen
# stages add to the counts so far, except where an object was compiled again
# since (the runtime would complain about the stale counts on every program's
# standard error).
build_main_tree() {
    local counts
    cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DKESTRIN_COVERAGE="$coverage"
    cmake --build "$build" -j "$cores"
    while IFS= read -r -d '' counts; do
        if [ "$whole_run" = 1 ] || [ "${counts%.gcda}.gcno" -nt "$counts" ]; then
            rm -f "$counts"
        fi
    done < <(find "$build" -name '*.gcda' -print0)
}

# The logs, and the folder in which every job makes its temporary files, one
# folder a job; whatever is left there at the end is named and fails the run.
prepare_logs_and_scratch() {
    logs="$build/test-logs"
    rm -rf "$logs"
    mkdir -p "$logs"
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-test-tmp.XXXXXX")"
    running=()
    trap stop_running EXIT
}
stop_running() {
    stop_groups "${running[@]}"
    rm -rf "$scratch"
    stop_toolchains
}

# The jobs in name order: the CTest suite first (on a whole run), then the
# stages; a job's script is empty for the suite.
list_jobs() {
    local stage
    names=()
    scripts=()
    if [ "$whole_run" = 1 ]; then
        names+=(ctest)
        scripts+=("")
    fi
    for stage in "${stages[@]}"; do
        names+=("$(basename "$stage" .sh)")
        scripts+=("$stage")
    done
    export KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build"
}

# How long each job took the last time this build tree ran it; a clean tree
# falls back to what the stages are known to take (the longest first).
known_seconds() {
    case "$1" in
    61-*) echo 430 ;; 52-* | 56-*) echo 180 ;; 21-*) echo 150 ;; 63-*) echo 110 ;;
    20-* | 54-* | 70-*) echo 85 ;; 55-*) echo 77 ;; 30-*) echo 70 ;; 73-*) echo 65 ;;
    59-*) echo 50 ;; ctest) echo 45 ;; 58-*) echo 36 ;; 51-* | 53-*) echo 25 ;;
    26-*) echo 16 ;; *) echo 15 ;;
    esac
}
expected_seconds() {
    local seconds
    seconds="$(awk -v name="$1" '$1 == name { print int($2) }' "$times_file" 2>/dev/null || true)"
    [ -n "$seconds" ] || seconds="$(known_seconds "$1")"
    echo "$seconds"
}

# The order to start them in: the longest first ($order); 90 and above wait
# for the rest ($late), as they read what those left.
plan_order() {
    local i
    times_file="$build/test-times.txt"
    order=()
    while read -r _ i; do
        order+=("$i")
    done < <(for i in "${!names[@]}"; do
        case "${names[$i]}" in 9[0-9]-*) ;; *) echo "$(expected_seconds "${names[$i]}") $i" ;; esac
    done | sort -k1,1nr -k2,2n)
    late=()
    for i in "${!names[@]}"; do
        case "${names[$i]}" in 9[0-9]-*) late+=("$i") ;; esac
    done
}

# Each job runs in a session of its own (so that an interrupted run can end it
# whole), timed, with its output in its log.
start_job() {
    local i="$1" name="${names[$1]}" command
    if [ -n "${scripts[$i]}" ]; then
        command=(bash "${scripts[$i]}")
    else
        command=(ctest --test-dir "$build" --output-on-failure -j "$cores")
    fi
    mkdir "$scratch/$name"
    # shellcheck disable=SC2016 # expanded by the job's own shell
    TMPDIR="$scratch/$name" setsid bash -c 'TIMEFORMAT="%R %U %S"
        { time "${@:2}" >"$1.log" 2>&1 </dev/null; } 2>"$1.time"' \
        job "$logs/$name" "${command[@]}" &
    index_of[$!]="$i"
    pids+=("$!")
    running+=("$!")
}

# Waits for one running job to end and records its status.
reap_one() {
    local ended status kept=() pid
    if wait -n -p ended "${pids[@]}"; then status=0; else status=$?; fi
    status_of[${index_of[$ended]}]="$status"
    for pid in "${pids[@]}"; do
        [ "$pid" = "$ended" ] || kept+=("$pid")
    done
    pids=("${kept[@]}")
}

# Prints, in name order, every job whose turn has come and that has ended.
print_ended() {
    local i name wall user sys
    while [ "$printed" -lt "${#names[@]}" ] && [ -n "${status_of[$printed]:-}" ]; do
        i="$printed"
        name="${names[$i]}"
        read -r wall user sys <"$logs/$name.time" || wall="?" user="?" sys="?"
        echo "==== $name"
        cat "$logs/$name.log"
        echo "==== $name: exit status ${status_of[$i]}, ${wall} s (CPU ${user} s user, ${sys} s system)"
        printed=$((printed + 1))
    done
}

# Runs the jobs given by index, at most $parallel at a time, to their end.
run_jobs() {
    local i
    for i in "$@"; do
        while [ "${#pids[@]}" -ge "$parallel" ]; do
            reap_one
            print_ended
        done
        start_job "$i"
    done
    while [ "${#pids[@]}" -gt 0 ]; do
        reap_one
        print_ended
    done
}

# Every job, the longest first, then the late ones; then the toolchains.
run_everything() {
    declare -gA status_of=() index_of=()
    pids=()
    printed=0
    run_jobs "${order[@]}"
    run_jobs "${late[@]}"
    print_ended
    running=()
    wait_for_toolchains
}

# The times of this run, for the next run's order (a job not run this time
# keeps its last time), and as a table.
record_times() {
    local i name wall user sys
    if [ -f "$times_file" ]; then
        awk -v ran=" ${names[*]} " 'index(ran, " " $1 " ") == 0' "$times_file" >"$times_file.new"
    else
        : >"$times_file.new"
    fi
    echo "| job | exit status | wall s | CPU s |"
    echo "|---|---|---|---|"
    for i in "${!names[@]}"; do
        name="${names[$i]}"
        read -r wall user sys <"$logs/$name.time" || wall=0 user=0 sys=0
        echo "$name $wall" >>"$times_file.new"
        echo "| $name | ${status_of[$i]} | $wall | $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }') |"
    done
    mv "$times_file.new" "$times_file"
}

# The tally: the suite's tests and every stage's named checks; a job that ended
# badly, or without its own tally, counts as one failure.
tally_jobs() {
    local i name log line total bad good
    passed=0
    failed=0
    for i in "${!names[@]}"; do
        name="${names[$i]}"
        log="$logs/$name.log"
        if [ "$name" = ctest ]; then
            line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)"
            if [ -n "$line" ]; then
                total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
                bad="$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")"
                passed=$((passed + total - bad))
                failed=$((failed + bad))
                [ "${status_of[$i]}" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
                continue
            fi
        else
            line="$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed$" "$log" | tail -n 1 || true)"
            if [ -n "$line" ]; then
                read -r good bad < <(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$line")
                passed=$((passed + good))
                failed=$((failed + bad))
                [ "${status_of[$i]}" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
                continue
            fi
        fi
        # Every job prints its tally; one that ended without it lost its
        # checks, whatever its status.
        echo "FAIL $name ended without its tally (exit status ${status_of[$i]})"
        failed=$((failed + 1))
    done
}

# Nothing may be left in any job's TMPDIR: what is left is named, by job, one
# line per kind of name (digits and random parts folded), with a count.
check_leftovers() {
    local name left leftovers=0
    for name in "${names[@]}"; do
        left="$(find "$scratch/$name" -mindepth 1 -maxdepth 1 -printf '%f (%y)\n')"
        [ -n "$left" ] || continue
        [ "$leftovers" -gt 0 ] || echo "FAIL nothing left in TMPDIR"
        leftovers=$((leftovers + 1))
        echo "    left by $name ($(wc -l <<<"$left") entries):"
        sed -E 's/[0-9]+/N/g; s/([.-])[A-Za-z0-9]{6} \(/\1XXXXXX (/; s/\(d\)$/(folder)/; s/\(p\)$/(FIFO)/;
                s/\(f\)$/(file)/; s/\(s\)$/(socket)/; s/\(l\)$/(link)/' <<<"$left" |
            sort | uniq -c | sed 's/^ */        /'
    done
    if [ "$leftovers" -eq 0 ]; then
        echo "PASS nothing left in TMPDIR"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

main() {
    check_arguments "$@"
    choose_parallel
    choose_stages "$@"
    whole_run=0
    [ $# -ne 0 ] || whole_run=1
    install_packages
    build="${KESTRIN_TEST_BUILD_DIR:-$root/build-test}"
    choose_coverage
    prefetch_toolchains
    build_main_tree
    prepare_logs_and_scratch
    list_jobs
    plan_order
    run_everything
    record_times
    tally_jobs
    check_leftovers
    echo "total: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
main "$@"
