#!/usr/bin/env bash
# The Node binding (node/, koffi from the npm registry) against an installed
# SDK and the stand-in service, with node's own test runner.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
# A machine that already has node and npm keeps them (Debian's npm package
# would not go with another packaging of node).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    kestrin_require_packages nodejs npm
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null

# koffi's package carries its prebuilt native module; no build step runs.
(cd "$KESTRIN_ROOT/node" && npm install --no-save --loglevel=error)

export KESTRIN_SDK_LIBRARY="$work/prefix/lib/libDorvKestrinMemberServiceSDK.so"
(cd "$KESTRIN_ROOT/tests/bindings/node" && node --test ./*.test.js)

# The README's example, as a host would run it.
node "$KESTRIN_ROOT/node/example_session.js" >"$work/example.out"
grep '^login result 2, Success, ' "$work/example.out"
