#!/usr/bin/env bash
# Builds the Python binding's platform wheel from a CMake build:
#   scripts/python-wheel.sh BUILD_DIR OUT_DIR
# The wheel carries the SDK (libDorvKestrinMemberServiceSDK.so.1) and the
# service libraries it loads inside the package folder, where the SDK's
# RUNPATH ($ORIGIN) finds them. Uses Debian's Python and its packaging tools,
# offline; prints the wheel's path.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages python3 python3-pip python3-setuptools python3-wheel binutils
python=/usr/bin/python3 # the interpreter Debian's packages are installed for

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
sdk="$(find "$work/prefix" -name libDorvKestrinMemberServiceSDK.so.1 | head -n 1)"
[ -n "$sdk" ] || { echo "the install of $build holds no libDorvKestrinMemberServiceSDK.so.1" >&2; exit 1; }

stage="$work/stage"
mkdir -p "$stage"
cp "$root/python/pyproject.toml" "$root/python/setup.py" "$root/python/README.md" "$stage/"
cp -r "$root/python/kestrin_member_service" "$stage/"
rm -rf "$stage/kestrin_member_service/__pycache__"
package="$stage/kestrin_member_service"
cp -L "$sdk" "$package/"
# The service libraries the SDK needs that the install put beside it.
for needed in $(readelf -d "$sdk" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    if [ -e "$(dirname "$sdk")/$needed" ]; then
        cp -L "$(dirname "$sdk")/$needed" "$package/"
    fi
done

(cd "$stage" && KESTRIN_SDK_VERSION="$version" PIP_ROOT_USER_ACTION=ignore \
    "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
    --disable-pip-version-check -q -w "$out" .) >&2
ls "$out"/kestrin_member_service-"$version"-*.whl
