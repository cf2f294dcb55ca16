#!/usr/bin/env bash
# Builds the host table's C driver for Windows x86-64 with MinGW against the
# installed Windows build, with that build's bin/ (the SDK, the stand-in and
# the runtime DLLs) beside it, so that it runs under wine with no search path.
set -euo pipefail
work="$1"
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/windows-env.sh
source "$KESTRIN_ROOT/scripts/windows-env.sh"
prefix="$(kestrin_windows_prefix)"
triple="$kestrin_windows_triple"
"$triple-gcc-posix" -std=c11 -O1 -Wall -Wextra -Werror -I"$prefix/include" -I"$here" \
    "$here/c_driver.c" "$here/driver_core.c" -o "$work/c-driver.exe" \
    -L"$prefix/lib" -lDorvKestrinMemberServiceSDK -static-libgcc -Wl,-Bstatic -lpthread -Wl,-Bdynamic
cp "$prefix"/bin/*.dll "$work/"
