#!/usr/bin/env bash
# Runs the benchmark suite and prints the targets (each row ours ÷ its peer
# against the ratio it must reach), then every case with our throughput, the
# plain loop's, the best peer's and the ratios, best of several repetitions in
# the same run with the inputs interleaved; then the cipher's rows against
# their three peers (kestrin_cipher_rows) with the instruction count of a
# 30-byte call under callgrind; then the peak heap of EncryptStringRC4 calls
# against their targets; then the hosts' table (see host_rows below).
#   scripts/bench-compare.sh [REPETITIONS]     (default 5)
#   scripts/bench-compare.sh --hosts           the hosts' table only
# KESTRIN_BENCH_BUILD_DIR names the build tree (default build-bench/);
# KESTRIN_BENCH_PLOT the hosts' plot (default performance-hosts.png there);
# KESTRIN_BENCH_CPU the core the hosts' benches are pinned to (default the
# last one).
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils
# Debian packages: libbenchmark-dev libicu-dev libssl-dev valgrind python3 python3-venv python3-pip python3-matplotlib util-linux
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}" valgrind \
    python3-venv python3-pip python3-matplotlib util-linux
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    kestrin_require_packages nodejs npm
fi

hosts_only=false
if [ "${1:-}" = "--hosts" ]; then
    hosts_only=true
    shift
fi
repetitions="${1:-5}"
build="${KESTRIN_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrin_bench kestrin_bench_table kestrin_heap_peak \
    kestrin_cipher_rows kestrin_host_rows >/dev/null

# The hosts' rows, each host's bench pinned to one core: the C call
# (kestrin_host_rows), the Node package installed from its tarball into a
# fresh npm project, the Python wheel into a fresh venv, and .NET's own bench
# when it is in the tree; then the table (bench/hosts/host_table.py) and the
# plot of time per byte against length.
host_rows() {
    local work pin=() cpu rows tarball wheel
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    if command -v taskset >/dev/null; then
        cpu="${KESTRIN_BENCH_CPU:-$(($(getconf _NPROCESSORS_ONLN) - 1))}"
        pin=(taskset -c "$cpu")
    fi
    rows="$work/rows.txt"
    "${pin[@]}" "$build/bench/kestrin_host_rows" "$root/bench/hosts/doc1KiB-scenario.json" >"$rows"
    tarball="$("$root/scripts/node-package.sh" "$build" "$work/dist")"
    mkdir "$work/node" &&
        (cd "$work/node" && npm init -y >/dev/null &&
            npm install --no-fund --no-audit --loglevel=error "$tarball" >/dev/null)
    "${pin[@]}" node "$root/bench/hosts/node_rows.js" "$work/node/node_modules/kestrin-member-service" |
        grep '^ROW' >>"$rows"
    wheel="$("$root/scripts/python-wheel.sh" "$build" "$work/dist")"
    /usr/bin/python3 -m venv "$work/venv" && "$work/venv/bin/pip" install -q --no-index "$wheel"
    (cd "$work" && "${pin[@]}" "$work/venv/bin/python" "$root/bench/hosts/python_rows.py") |
        grep '^ROW' >>"$rows"
    if [ -x "$root/bench/dotnet/run.sh" ]; then
        "${pin[@]}" "$root/bench/dotnet/run.sh" "$build" | grep '^ROW' >>"$rows"
    else
        echo "(no bench/dotnet/run.sh in this tree: no .NET rows)"
    fi
    echo "The hosts' rows (pinned to ${cpu:-no core: taskset is missing}; best of 7, the cases" \
        "interleaved round by round in one process per host):"
    echo
    /usr/bin/python3 "$root/bench/hosts/host_table.py" \
        "${KESTRIN_BENCH_PLOT:-$build/performance-hosts.png}" <"$rows"
    echo
    sed 's/^/    /' "$rows"
}

if $hosts_only; then
    host_rows
    exit 0
fi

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
echo
host_rows
