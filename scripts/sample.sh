#!/usr/bin/env bash
# Builds the SDK with the stand-in service and runs the sample host: one whole
# session, in build-sample/ (KESTRIN_BUILD_DIR moves it). Arguments go to the
# sample host (the text to encrypt).
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils python3
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}"

build="${KESTRIN_BUILD_DIR:-$root/build-sample}"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target sample_host -j "$(nproc)" >/dev/null
"$build/examples/sample_host" "$@"
