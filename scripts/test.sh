#!/usr/bin/env bash
# Builds everything and runs every test: the main build's CTest suite, then
# each further stage in scripts/test-stages/ (in name order).
#   scripts/test.sh            everything
#   scripts/test.sh 51 53      the main build, then only the stages named by
#                              their number (the CTest suite is skipped)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/bench-packages.sh"
# The benchmarks' packages too, so that the main build has their targets.
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" "${KESTRIN_BENCH_PACKAGES[@]}"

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
# Built by GCC, the main build counts which lines of src/ the suite and the
# stages run; the last stage (90-coverage.sh) prints the figures.
# (clang defines __GNUC__ too.)
macros="$("${CXX:-c++}" -dM -E -x c++ /dev/null 2>/dev/null || true)"
coverage=OFF
case "$macros" in
*__clang__*) ;;
*__GNUC__*) coverage=ON ;;
esac
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DKESTRIN_COVERAGE="$coverage"
cmake --build "$build" -j "$(nproc)"
# Coverage counts: a whole run counts from zero; chosen stages add to the
# counts so far, except where an object was compiled again since (the runtime
# would complain about the stale counts on every program's standard error).
while IFS= read -r -d '' counts; do
    if [ $# -eq 0 ] || [ "${counts%.gcda}.gcno" -nt "$counts" ]; then
        rm -f "$counts"
    fi
done < <(find "$build" -name '*.gcda' -print0)
if [ $# -eq 0 ]; then
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi

for stage in "${stages[@]}"; do
    echo "==== $(basename "$stage")"
    KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build" bash "$stage"
done
echo "All tests passed."
