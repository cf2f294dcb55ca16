#!/usr/bin/env bash
# Builds the host table's C and C++ drivers in WORK against the main build's
# SDK (found there by its run path), with every warning an error.
set -euo pipefail
work="$1"
here="$(dirname "${BASH_SOURCE[0]}")"
build="$KESTRIN_MAIN_BUILD"
includes=(-I"$KESTRIN_ROOT/include" -I"$build/kestrin/include" -I"$here")
link=(-L"$build/src" -lDorvKestrinMemberServiceSDK "-Wl,-rpath,$build/src" -pthread)
cc -std=c11 -O1 -Wall -Wextra -Werror "${includes[@]}" -c "$here/driver_core.c" -o "$work/driver_core.o"
cc -std=c11 -O1 -Wall -Wextra -Werror "${includes[@]}" "$here/c_driver.c" "$work/driver_core.o" \
    -o "$work/c-driver" "${link[@]}"
c++ -std=c++17 -O1 -Wall -Wextra -Werror "${includes[@]}" "$here/cpp_driver.cpp" "$work/driver_core.o" \
    -o "$work/cpp-driver" "${link[@]}"
