#!/usr/bin/env bash
# Records the SDK's ABI as the one the ABI stage (23) holds every build to:
# the abidw file of the project's major version and the DLL's .def, both in
# abi/. Run it when an ABI change is meant (a function added, or a new major
# version), and commit what it writes with that change.
#   scripts/abi-baseline.sh [BUILD_DIR]
# BUILD_DIR (default build/) is a tree with debug information (RelWithDebInfo,
# the default, or Debug); it is configured when it does not exist yet, and the
# SDK's library in it is built first.
# Debian packages: abigail-tools cmake
set -euo pipefail
: "${KESTRIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages abigail-tools cmake
source "$KESTRIN_ROOT/scripts/abi-env.sh"
build="${1:-$KESTRIN_ROOT/build}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$KESTRIN_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
case "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")" in
RelWithDebInfo | Debug) ;;
*)
    echo "$0: $build has no debug information (build type RelWithDebInfo or Debug needed)" >&2
    exit 2
    ;;
esac
cmake --build "$build" --target DorvKestrinMemberServiceSDK -j "$(nproc)" >/dev/null
library="$(find "$build/src" -maxdepth 1 -name 'libDorvKestrinMemberServiceSDK.so.*.*.*' -print -quit)"
[ -n "$library" ] || { echo "$0: no libDorvKestrinMemberServiceSDK.so.X.Y.Z in $build/src" >&2; exit 1; }

baseline="$(kestrin_abi_baseline)"
mkdir -p "$(dirname "$baseline")"
kestrin_abidw "$library" "$baseline"
# The DLL exports the same names, undecorated (x64 has one calling convention).
{
    echo "LIBRARY DorvKestrinMemberServiceSDK.dll"
    echo "EXPORTS"
    kestrin_abi_function_names "$baseline" | sed 's/^/    /'
} >"$(kestrin_abi_def)"
echo "wrote $baseline and $(kestrin_abi_def) from $library"
