#!/usr/bin/env bash
# Builds GoogleTest for Windows x86-64 (MinGW g++, posix threads) from
# Debian's source of it into a cache outside the clone and prints the folder
# that holds it (with lib/cmake/GTest). The cache is keyed by the source's
# package version and the compiler's: a second run only prints the folder.
#   scripts/gtest-mingw.sh         # prints e.g. ~/.cache/kestrin/gtest-mingw/1.12.1-0.2-0a1b2c3d4e5f
# KESTRIN_GTEST_MINGW_CACHE moves the cache.
# Debian packages: cmake make googletest util-linux
# Debian packages: g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/toolchain-cache.sh"
kestrin_require_packages cmake make googletest util-linux \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

triple=x86_64-w64-mingw32
cache="${KESTRIN_GTEST_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin/gtest-mingw}"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
configure_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF)
key_text="googletest $gtest_version
${configure_options[*]}
$("$triple-g++-posix" -v 2>&1 | tail -1)
$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
$(sha256sum <"$root/cmake/MinGW64Toolchain.cmake")"
key="$gtest_version-$(sha256sum <<<"$key_text" | cut -c1-12)"
prefix="$cache/$key"

kestrin_cached_or_locked "$cache" "$key"

work="$cache/.work-$key"
rm -rf "$work" "$prefix"
log="$cache/.build-$key.log"
echo "Building GoogleTest $gtest_version for $triple into $prefix" >&2
if ! {
    cmake -S /usr/src/googletest -B "$work" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64Toolchain.cmake" \
        "${configure_options[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" &&
        cmake --build "$work" -j "$(nproc)" &&
        cmake --install "$work"
} >"$log" 2>&1; then
    echo "GoogleTest build failed; the last lines of $log:" >&2
    tail -40 "$log" >&2
    exit 1
fi
printf '%s\n' "$key_text" >"$prefix/.complete"
rm -rf "$work" "$log"
echo "$prefix"
