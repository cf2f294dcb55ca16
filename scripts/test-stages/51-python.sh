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

export KESTRIN_SDK_LIBRARY="$work/prefix/lib/libDorvKestrinMemberServiceSDK.so"
export PYTHONDONTWRITEBYTECODE=1
(cd "$KESTRIN_ROOT/tests/bindings/python" && python3 -m unittest -v test_python_binding)

# The README's example, as a host would run it.
PYTHONPATH="$KESTRIN_ROOT/python" python3 "$KESTRIN_ROOT/python/example_session.py" >"$work/example.out"
grep '^login result 2, Success, ' "$work/example.out"
