#!/usr/bin/env bash
# Builds the npm package of the Node binding from a CMake build:
#   scripts/node-package.sh BUILD_DIR OUT_DIR
# Installs the build into a scratch prefix, lays the SDK library and the
# service libraries it loads (found beside it through its RUNPATH, $ORIGIN)
# into prebuilds/<platform>-<arch>/ beside the binding's files, and packs them
# with npm pack into OUT_DIR. Prints the tarball's path.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
mkdir -p "$2"
out="$(cd "$2" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

sdk="$(find "$work/prefix" -name 'libDorvKestrinMemberServiceSDK.so.1' -print -quit)"
if [ -z "$sdk" ]; then
    echo "$0: the install of $build has no libDorvKestrinMemberServiceSDK.so.1" >&2
    exit 1
fi
libdir="$(dirname "$sdk")"
platform="$(node -p 'process.platform + "-" + process.arch')"
package="$work/package"
prebuilds="$package/prebuilds/$platform"
mkdir -p "$prebuilds"

cp "$root/node/package.json" "$root/node/index.js" "$root/node/index.d.ts" \
   "$root/node/LICENSE" "$root/node/README.md" "$root/node/example_session.js" "$package/"
cp -r "$root/node/lib" "$package/"

# The SDK, then every library of ours that a copied one needs, from beside it.
pending=("$(basename "$sdk")")
while [ ${#pending[@]} -gt 0 ]; do
    name="${pending[0]}"
    pending=("${pending[@]:1}")
    [ -e "$prebuilds/$name" ] && continue
    if [ ! -e "$libdir/$name" ]; then
        echo "$0: $name, needed by the SDK, is not in $libdir" >&2
        exit 1
    fi
    cp -L "$libdir/$name" "$prebuilds/$name"
    while read -r needed; do
        pending+=("$needed")
    done < <(readelf -d "$prebuilds/$name" | sed -n 's/.*(NEEDED).*\[\(libDorv[^]]*\)\].*/\1/p')
done

tarball="$(cd "$package" && npm pack --pack-destination "$out" --silent --loglevel=error)"
echo "$out/$tarball"
