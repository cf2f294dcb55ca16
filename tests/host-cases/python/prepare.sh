#!/usr/bin/env bash
# The Python driver runs the package from the source tree with the main
# build's library, which it names through the package's own setting.
set -euo pipefail
work="$1"
library="$KESTRIN_MAIN_BUILD/src/libDorvKestrinMemberServiceSDK.so.1"
[ -f "$library" ] || { echo "no $library"; exit 1; }
printf 'PYTHONPATH=%s\nKESTRIN_SDK_LIBRARY=%s\nPYTHONDONTWRITEBYTECODE=1\n' \
    "$KESTRIN_ROOT/python" "$library" >"$work/env"
