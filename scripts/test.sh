#!/usr/bin/env bash
# Builds everything and runs every test: the main build's CTest suite, then
# each further stage in scripts/test-stages/ (in name order).
#   scripts/test.sh            everything
#   scripts/test.sh 51 53      the main build, then only the stages named by
#                              their number (the CTest suite is skipped)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}"

shopt -s nullglob
stages=()
if [ $# -eq 0 ]; then
    stages=("$root"/scripts/test-stages/*.sh)
else
    for number in "$@"; do
        found=("$root"/scripts/test-stages/"$number"-*.sh)
        if [ ${#found[@]} -eq 0 ]; then
            echo "No test stage numbered $number in scripts/test-stages/" >&2
            exit 2
        fi
        stages+=("${found[@]}")
    done
fi

build="${KESTRIN_TEST_BUILD_DIR:-$root/build-test}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$(nproc)"
if [ $# -eq 0 ]; then
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi

for stage in "${stages[@]}"; do
    echo "==== $(basename "$stage")"
    KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build" bash "$stage"
done
echo "All tests passed."
