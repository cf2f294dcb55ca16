#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, each for
# a bounded time (KESTRIN_FUZZ_SECONDS, 60 by default) from its seed corpus in
# fuzz/corpus/.
# A crash, a sanitizer report or a model mismatch fails the stage; the input
# that found it is kept in the build tree and printed.
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils clang-14 libclang-rt-14-dev libssl-dev
# Debian packages: python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
root="$KESTRIN_ROOT"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev libssl-dev

seconds="${KESTRIN_FUZZ_SECONDS:-60}"
build="$root/build-fuzz"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
targets=(kestrin_fuzz_decoder kestrin_fuzz_member_info kestrin_fuzz_cipher)
build_targets() {
    cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 &&
        cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
}
kestrin_check "build the fuzz targets with clang" build_targets
kestrin_checks_stop_if_failed 30-fuzz

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The cipher's texts reach past the keystream prefix (256 KiB) and a rewrite
# chunk (8 KiB); the other targets take libFuzzer's default.
declare -A max_len=([kestrin_fuzz_cipher]=270000)

# fuzz TARGET: runs it from its seeds, its output in its run folder; the exit
# status is the target's.
fuzz() {
    local target="$1"
    local seeds="$root/fuzz/corpus/${target#kestrin_fuzz_}"
    local runs="$build/fuzz/runs/$target"
    rm -rf "$runs" && mkdir -p "$runs/corpus" "$runs/artifacts"
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        ${max_len[$target]:+-max_len=${max_len[$target]}} \
        -print_final_stats=1 -artifact_prefix="$runs/artifacts/" "$runs/corpus" "$seeds" \
        >"$runs/log.txt" 2>&1
}

# fuzz_result TARGET: prints its statistics, or the end of its log and where
# the input that failed is kept.
fuzz_result() {
    local target="$1"
    local runs="$build/fuzz/runs/$target"
    if [ "$(cat "$work/$target.rc")" != 0 ]; then
        tail -n 60 "$runs/log.txt"
        echo "$target failed; the input is in $runs/artifacts/"
        return 1
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$runs/log.txt" || true
}

# The three trees of work are separate: all run at once, then each is judged.
for target in "${targets[@]}"; do
    (
        rc=0
        fuzz "$target" || rc=$?
        echo "$rc" >"$work/$target.rc"
    ) &
done
wait
for target in "${targets[@]}"; do
    kestrin_check "$target for ${seconds}s from $(find "$root/fuzz/corpus/${target#kestrin_fuzz_}" -mindepth 1 -maxdepth 1 | wc -l) seeds" \
        fuzz_result "$target"
done
kestrin_checks_done 30-fuzz
