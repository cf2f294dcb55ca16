#!/usr/bin/env bash
# Builds the library with a known cipher key in a tree of its own and checks
# that the key shows nowhere: not in the configure or build output, and (the
# secrets test) not in anything the library and the stand-in write.
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils
# Debian packages: python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
root="$KESTRIN_ROOT"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}"

# A test key only: 18 printable characters, punctuation included.
key='Kq7-Zp+xW2.vL9_mTe'
build="$root/build-secrets"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
output="$work/build-output.txt"

builds_quietly() {
    cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DKESTRIN_RC4_KEY="$key" >"$output" 2>&1 &&
        cmake --build "$build" -j "$(nproc)" --target kestrin_secrets_test >>"$output" 2>&1 ||
        { cat "$output"; return 1; }
    if grep -F -- "$key" "$output" >/dev/null; then
        echo "the key appears in the configure or build output"
        return 1
    fi
}

kestrin_check "build with a known key; the key in no configure or build output" builds_quietly
kestrin_check "the key in nothing the library and the stand-in write, nor in the library" \
    env KESTRIN_KNOWN_KEY="$key" "$build/tests/robustness/kestrin_secrets_test"
kestrin_checks_done 22-secrets-known-key
