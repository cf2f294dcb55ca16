#!/usr/bin/env bash
# The Python binding (python/, ctypes) against an installed SDK and the
# stand-in service: the sample session and the binding's own edges.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null

cd "$KESTRIN_ROOT/tests/bindings/python"
KESTRIN_SDK_LIBRARY="$work/prefix/lib/libDorvKestrinMemberServiceSDK.so" \
    PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v test_python_binding
