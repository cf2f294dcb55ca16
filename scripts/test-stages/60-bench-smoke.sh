#!/usr/bin/env bash
# Smoke test of the benchmarks: builds them in the main build, runs each one
# once with a minimal time, and runs the table and heap tools on the result.
# It checks that they work, not how fast anything is.
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils libbenchmark-dev libicu-dev libssl-dev python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
root="$KESTRIN_ROOT"
build="$KESTRIN_MAIN_BUILD"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}" python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$work/report.json"

# scripts/test.sh installs the benchmarks' packages before it configures the
# main build, so their targets exist there.
kestrin_check "build the benchmarks in the main build" \
    cmake --build "$build" -j "$(nproc)" --target kestrin_bench kestrin_bench_table kestrin_heap_peak \
    kestrin_cipher_rows kestrin_host_rows
kestrin_checks_stop_if_failed 60-bench-smoke

runs_without_error() {
    "$build/bench/kestrin_bench" --benchmark_min_time=0 --benchmark_out="$report" \
        --benchmark_out_format=json >/dev/null || return 1
    if grep '"error_occurred": true' "$report"; then
        echo "a benchmark reported an error"
        return 1
    fi
}

# The table is made from the report; its figures mean nothing after one run each.
table_has_rows() {
    local rows
    rows="$("$build/bench/kestrin_bench_table" "$report" | grep -c '^| [A-Za-z]')" &&
        echo "benchmark table: $rows rows" && [ "$rows" -gt 0 ]
}

kestrin_check "every benchmark runs once without an error" runs_without_error
kestrin_check "the comparison table is made from the report" table_has_rows
kestrin_check "the cipher's rows against their peers run once" "$build/bench/kestrin_cipher_rows" 1
kestrin_check "the peak heap of EncryptStringRC4 and what it keeps stay within their bounds" \
    "$build/bench/kestrin_heap_peak"
# Below the result's own two bytes a byte, every text misses the bound.
missed_bound_fails() {
    ! "$build/bench/kestrin_heap_peak" --per-byte-target 1.5 >"$work/missed.txt" &&
        cat "$work/missed.txt" && [ "$(grep -c 'MISSED' "$work/missed.txt")" -eq 3 ]
}
kestrin_check "a missed bound of the peak heap fails the measurement" missed_bound_fails
# The C host's rows and the hosts' table made from them.
host_rows_and_table() {
    "$build/bench/kestrin_host_rows" "$root/bench/hosts/doc1KiB-scenario.json" >"$work/rows.txt" &&
        cat "$work/rows.txt" &&
        [ "$(grep -c '^ROW	c	' "$work/rows.txt")" -eq 9 ] &&
        python3 "$root/bench/hosts/host_table.py" <"$work/rows.txt" | grep -F '| c | 1MiB |'
}
kestrin_check "the C host's rows run and the hosts' table is made from them" host_rows_and_table
kestrin_checks_done 60-bench-smoke
