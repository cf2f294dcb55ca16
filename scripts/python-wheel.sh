#!/usr/bin/env bash
# Builds the Python binding's platform wheels:
#   scripts/python-wheel.sh BUILD_DIR OUT_DIR             linux_x86_64, from a CMake build
#   scripts/python-wheel.sh --windows BUILD_DIR OUT_DIR   win_amd64, from the Windows build
# The Linux wheel carries the SDK (libDorvKestrinMemberServiceSDK.so.1) and the
# service libraries it loads inside the package folder, where the SDK's
# RUNPATH ($ORIGIN) finds them. The Windows wheel carries the SDK's DLL and
# every DLL it loads that the install's bin/ holds (the service DLLs,
# Qt5Core.dll, the compiler's runtime DLLs), all in the package folder, which
# the binding's loader has Windows search. The Windows build is the one
# scripts/windows-env.sh makes for the source tree (with BUILD_DIR's cipher
# key), or the prefix named by KESTRIN_WINDOWS_PREFIX (a release's signed
# copy); the version is BUILD_DIR's in both cases, in the form
# scripts/package-version.sh gives it. Each wheel carries LICENSE and
# THIRD-PARTY-NOTICES.txt (License-File). Uses Debian's Python and its
# packaging tools, offline; prints the wheel's path.
# Debian packages: python3 python3-pip python3-setuptools python3-wheel binutils
# Debian packages: binutils-mingw-w64-x86-64
set -euo pipefail
windows=false
if [ "${1:-}" = "--windows" ]; then
    windows=true
    shift
fi
[ $# -eq 2 ] || { echo "usage: $0 [--windows] BUILD_DIR OUT_DIR" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages python3 python3-pip python3-setuptools python3-wheel binutils
python=/usr/bin/python3 # the interpreter Debian's packages are installed for

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
version="$("$root/scripts/package-version.sh" pep440 "$version")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
mkdir -p "$stage"
cp "$root/python/pyproject.toml" "$root/python/setup.py" "$root/python/README.md" "$root/LICENSE" "$stage/"
cp -r "$root/python/kestrin_member_service" "$stage/"
rm -rf "$stage/kestrin_member_service/__pycache__"
package="$stage/kestrin_member_service"

if "$windows"; then
    kestrin_require_packages binutils-mingw-w64-x86-64
    export KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build"
    source "$root/scripts/windows-env.sh"
    prefix="${KESTRIN_WINDOWS_PREFIX:-$(kestrin_windows_prefix)}"
    bin="$prefix/bin"
    [ -f "$bin/DorvKestrinMemberServiceSDK.dll" ] ||
        { echo "the Windows install $prefix holds no bin/DorvKestrinMemberServiceSDK.dll" >&2; exit 1; }
    # The SDK's DLL and, transitively, each DLL it imports that bin/ holds;
    # the rest are the system's own. Windows file names ignore case.
    queue=(DorvKestrinMemberServiceSDK.dll)
    declare -A taken=()
    while [ ${#queue[@]} -gt 0 ]; do
        name="${queue[0]}"
        queue=("${queue[@]:1}")
        file="$(find "$bin" -maxdepth 1 -iname "$name" | head -n 1)"
        [ -n "$file" ] && [ -z "${taken[${name,,}]:-}" ] || continue
        taken[${name,,}]=1
        cp -L "$file" "$package/"
        while read -r needed; do
            queue+=("$needed")
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    platform=win_amd64
else
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    sdk="$(find "$work/prefix" -name libDorvKestrinMemberServiceSDK.so.1 | head -n 1)"
    [ -n "$sdk" ] || { echo "the install of $build holds no libDorvKestrinMemberServiceSDK.so.1" >&2; exit 1; }
    cp -L "$sdk" "$package/"
    # The service libraries the SDK needs that the install put beside it.
    for needed in $(readelf -d "$sdk" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        if [ -e "$(dirname "$sdk")/$needed" ]; then
            cp -L "$(dirname "$sdk")/$needed" "$package/"
        fi
    done
    platform=""
fi
needs=()
"$windows" || needs=(--needs linux-system)
"$python" "$root/scripts/legal.py" notices "$package" "${needs[@]}" -o "$stage/THIRD-PARTY-NOTICES.txt"

(cd "$stage" && KESTRIN_SDK_VERSION="$version" KESTRIN_WHEEL_PLATFORM="$platform" \
    PIP_ROOT_USER_ACTION=ignore \
    "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
    --disable-pip-version-check -q -w "$out" .) >&2
ls "$out"/kestrin_member_service-"$version"-py3-none-"${platform:-linux_x86_64}".whl
