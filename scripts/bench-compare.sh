#!/usr/bin/env bash
# Runs the benchmark suite and prints the targets (each row ours ÷ its peer
# against the ratio it must reach), then every case with our throughput, the
# plain loop's, the best peer's and the ratios, best of several repetitions in
# the same run with the inputs interleaved; then the peak heap of one
# EncryptStringRC4 call on 16 MiB against its target.
#   scripts/bench-compare.sh [REPETITIONS]     (default 5)
# KESTRIN_BENCH_BUILD_DIR names the build tree (default build-bench/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}"

repetitions="${1:-5}"
build="${KESTRIN_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrin_bench kestrin_bench_table kestrin_heap_peak \
    >/dev/null

report="$build/bench-report.json"
"$build/bench/kestrin_bench" --benchmark_repetitions="$repetitions" --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true --benchmark_out="$report" \
    --benchmark_out_format=json >/dev/null

model="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Machine: ${model:-unknown}, $(nproc) logical CPUs, $(uname -sr), $(c++ --version | head -n1)"
echo "Best of $repetitions repetitions; throughput in input bytes (MB = 10^6 bytes)."
echo
"$build/bench/kestrin_bench_table" "$report"
echo
"$build/bench/kestrin_heap_peak"
