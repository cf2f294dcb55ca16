#!/usr/bin/env bash
# Builds everything and runs every test: the main build's CTest suite, then
# each further stage in scripts/test-stages/ (in name order).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}"

build="${KESTRIN_TEST_BUILD_DIR:-$root/build-test}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

shopt -s nullglob
for stage in "$root"/scripts/test-stages/*.sh; do
    echo "==== $(basename "$stage")"
    KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build" bash "$stage"
done
echo "All tests passed."
