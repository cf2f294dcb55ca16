#!/usr/bin/env bash
# The Debian packages the benchmarks need beside the build's own, as the array
# KESTRIN_BENCH_PACKAGES; source it after scripts/setup-deps.sh.
#   source scripts/bench-packages.sh; kestrin_require_packages "${KESTRIN_BENCH_PACKAGES[@]}"
# Debian packages: libbenchmark-dev libicu-dev libssl-dev
# shellcheck disable=SC2034 # read by the scripts that source this file
mapfile -t KESTRIN_BENCH_PACKAGES < <(kestrin_declared_packages "${BASH_SOURCE[0]}")
