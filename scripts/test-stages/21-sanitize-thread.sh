#!/usr/bin/env bash
# The whole test suite built with clang under ThreadSanitizer, including a
# host thread calling the exports while the agent thread polls and calls back.
set -euo pipefail
root="${KESTRIN_ROOT:?}"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev

build="$root/build-tsan"
# The SDK is linked with --no-undefined, so every module takes the shared
# sanitizer runtime, found through the RUNPATH.
runtime_dir="$(dirname "$(clang++-14 -print-file-name=libclang_rt.tsan-x86_64.so)")"
flags="-fsanitize=thread -shared-libsan"
link="$flags -Wl,-rpath,$runtime_dir"
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j "$(nproc)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/robustness/tsan-suppressions.txt"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
