#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (KESTRIN_FUZZ_SECONDS, 60 by default) from its seed corpus in fuzz/corpus/.
# A crash, a sanitizer report or a model mismatch fails the stage; the input
# that found it is kept in the build tree and printed.
set -euo pipefail
root="${KESTRIN_ROOT:?}"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev libssl-dev

seconds="${KESTRIN_FUZZ_SECONDS:-60}"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
targets=(kestrin_fuzz_decoder kestrin_fuzz_member_info kestrin_fuzz_cipher)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
    seeds="$root/fuzz/corpus/${target#kestrin_fuzz_}"
    work="$build/fuzz/runs/$target"
    rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
    echo "-- $target: ${seconds}s from $(ls "$seeds" | wc -l) seeds"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" \
        >"$work/log.txt" 2>&1; then
        tail -n 60 "$work/log.txt"
        echo "$target failed; the input is in $work/artifacts/" >&2
        exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/log.txt" || true
done
