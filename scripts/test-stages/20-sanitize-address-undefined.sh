#!/usr/bin/env bash
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the stage.
set -euo pipefail
root="${KESTRIN_ROOT:?}"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev

build="$root/build-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -shared-libsan"
# Every module, executables and shared libraries alike, takes the one shared
# sanitizer runtime, found through the RUNPATH.
runtime_dir="$(dirname "$(clang++-14 -print-file-name=libclang_rt.asan-x86_64.so)")"
link="-fsanitize=address,undefined -shared-libsan -Wl,-rpath,$runtime_dir"
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j "$(nproc)"
# Leak checking stays on; the stand-in's and Qt's process-long state is
# reachable from statics, so it is not reported.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/robustness/lsan-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
