#!/usr/bin/env bash
# Smoke test of the benchmarks: builds them in the main build, runs each one
# once with a minimal time, and runs the table and heap tools on the result.
# It checks that they work, not how fast anything is.
set -euo pipefail
root="${KESTRIN_ROOT:?}"
build="${KESTRIN_MAIN_BUILD:?}"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}"

# Configured again so that packages installed just now are found.
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrin_bench kestrin_bench_table kestrin_heap_peak

report="$(mktemp /tmp/kestrin-bench-smoke-XXXXXX.json)"
trap 'rm -f "$report"' EXIT
"$build/bench/kestrin_bench" --benchmark_min_time=0 --benchmark_out="$report" \
    --benchmark_out_format=json >/dev/null
if grep -q '"error_occurred": true' "$report"; then
    echo "a benchmark reported an error" >&2
    exit 1
fi
# The table is made from the report; its figures mean nothing after one run each.
rows="$("$build/bench/kestrin_bench_table" "$report" | grep -c '^| [A-Za-z]')"
echo "benchmark table: $rows rows"
"$build/bench/kestrin_heap_peak"
