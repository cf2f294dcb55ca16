#!/usr/bin/env bash
# The Debian packages the benchmarks need beside the build's own.
#   source scripts/bench-packages.sh; kestrin_require_packages "${KESTRIN_BENCH_PACKAGES[@]}"
KESTRIN_BENCH_PACKAGES=(libbenchmark-dev libicu-dev libssl-dev)
