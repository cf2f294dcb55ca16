#!/usr/bin/env bash
# Runs the benchmark suite and prints the targets (each row ours ÷ its peer
# against the ratio it must reach), then every case with our throughput, the
# plain loop's, the best peer's and the ratios, best of several repetitions in
# the same run with the inputs interleaved; then the cipher's rows against
# their three peers (kestrin_cipher_rows) with the instruction count of a
# 30-byte call under callgrind; then the peak heap of EncryptStringRC4 calls
# against their targets.
#   scripts/bench-compare.sh [REPETITIONS]     (default 5)
# KESTRIN_BENCH_BUILD_DIR names the build tree (default build-bench/).
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils
# Debian packages: libbenchmark-dev libicu-dev libssl-dev valgrind
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}" valgrind

repetitions="${1:-5}"
build="${KESTRIN_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrin_bench kestrin_bench_table kestrin_heap_peak \
    kestrin_cipher_rows >/dev/null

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
echo "EncryptStringRC4 against OpenSSL RC4 + hex (peer16, pairhex, simdhex):"
"$build/bench/kestrin_cipher_rows" 9
echo
# Instructions of one 30-byte call: two runs that differ by 10000 calls, so
# that start-up and exit cancel out.
collected() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$build/bench/kestrin_cipher_rows" --calls "$1" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
few="$(collected 1000)"
many="$(collected 11000)"
echo "EncryptStringRC4, 30 B: $(((many - few) / 10000)) instructions a call (callgrind)"
echo
"$build/bench/kestrin_heap_peak" --large
