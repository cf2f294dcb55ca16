#!/usr/bin/env bash
# The whole test suite built with clang under ThreadSanitizer, including a
# host thread calling the exports while the agent thread polls and calls back.
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils clang-14 libclang-rt-14-dev
# Debian packages: python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
kestrin_stage_work
build="$root/build-tsan"
# KESTRIN_SANITIZE puts the sanitizer on every target; with clang, executables
# (C hosts too) also take the runtime's C++ part (cmake/KestrinInstrumentation.cmake).
kestrin_sanitized_build 21-sanitize-thread "$build" thread ThreadSanitizer
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/robustness/tsan-suppressions.txt"
# The runtime starts a thread of its own with the first thread of the process,
# so the exact thread count after Initial differs here; that case runs in the
# main suite and under valgrind. The 30 s start-up limit (label slow) runs
# once, in the main suite: a sanitizer adds nothing to a timed wait.
kestrin_check "the CTest suite, no data race reported" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE slow \
    -E '^UnloadTest\.UnloadAfterInitialKeepsTheAgentRunningSafely$'
kestrin_checks_done 21-sanitize-thread
