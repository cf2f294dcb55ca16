#!/usr/bin/env bash
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the stage.
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils clang-14 libclang-rt-14-dev
# Debian packages: python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
kestrin_stage_work
build="$root/build-asan"
# KESTRIN_SANITIZE puts the sanitizers on every target; with clang every module,
# executables and shared libraries alike, takes the one shared runtime, found
# through the RUNPATH (cmake/KestrinInstrumentation.cmake).
kestrin_sanitized_build 20-sanitize-address-undefined "$build" address,undefined \
    "AddressSanitizer and UndefinedBehaviorSanitizer"
# Leak checking stays on; the stand-in's and Qt's process-long state is
# reachable from statics, so it is not reported.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/robustness/lsan-suppressions.txt"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The 30 s start-up limit (label slow) runs once, in the main suite.
kestrin_check "the CTest suite, no sanitizer report" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE slow
kestrin_checks_done 20-sanitize-address-undefined
