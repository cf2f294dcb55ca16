#!/usr/bin/env bash
# Line and branch coverage of src/ in the main build: what the CTest suite and
# the stages before this one ran of the SDK's code, per file and in total.
# Branches that only an exception takes and branches the compiler made but no
# source line can reach are left out. It prints figures and fails on none.
# Debian packages: gcovr
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
build="$KESTRIN_MAIN_BUILD"
kestrin_require_packages gcovr

cache="$build/CMakeCache.txt"
if ! grep -qx 'KESTRIN_COVERAGE:BOOL=ON' "$cache"; then
    echo "The main build has no coverage counters (KESTRIN_COVERAGE is ON only for GCC); no figures."
    kestrin_checks_done 90-coverage
    exit 0
fi

# gcov must be the one of the compiler that wrote the notes files.
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")"
gcov=gcov
major="$("$cxx" -dumpversion 2>/dev/null | cut -d. -f1)"
if [ -n "$major" ] && command -v "gcov-$major" >/dev/null; then
    gcov="gcov-$major"
fi

work="$(mktemp -d -t kestrin-coverage-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One gcov pass into a tracefile; the tables are printed from it. A source file
# whose object never ran has notes but no counts: gcovr counts it as run nowhere.
kestrin_check "gcovr reads the counts of the main build" \
    gcovr --root "$root" --filter "$root/src/" --gcov-executable "$gcov" \
    --exclude-throw-branches --exclude-unreachable-branches --gcov-ignore-parse-errors \
    -j "$(nproc)" --json "$work/coverage.json" "$build"
kestrin_checks_stop_if_failed 90-coverage

report=(gcovr --root "$root" --add-tracefile "$work/coverage.json")
echo "Lines of src/"
"${report[@]}" --txt
echo "Branches of src/ (throw and unreachable branches excluded)"
"${report[@]}" --txt --branches --print-summary
kestrin_checks_done 90-coverage
