#!/usr/bin/env bash
# Builds the library with a known cipher key in a tree of its own and checks
# that the key shows nowhere: not in the configure or build output, and (the
# secrets test) not in anything the library and the stand-in write.
set -euo pipefail
root="${KESTRIN_ROOT:?}"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}"

# A test key only: 18 printable characters, punctuation included.
key='Kq7-Zp+xW2.vL9_mTe'
build="$root/build-secrets"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DKESTRIN_RC4_KEY="$key" >"$output" 2>&1
cmake --build "$build" -j "$(nproc)" --target kestrin_secrets_test >>"$output" 2>&1
if grep -qF -- "$key" "$output"; then
    echo "the key appears in the configure or build output" >&2
    exit 1
fi
KESTRIN_KNOWN_KEY="$key" "$build/tests/robustness/kestrin_secrets_test"
