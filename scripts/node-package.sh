#!/usr/bin/env bash
# Builds the npm package of the Node binding from a CMake build:
#   scripts/node-package.sh BUILD_DIR OUT_DIR [WINDOWS]
# Installs the build into a scratch prefix, lays the SDK library and the
# service libraries it loads (found beside it through its RUNPATH, $ORIGIN)
# into prebuilds/<platform>-<arch>/ beside the binding's files, and packs them
# with npm pack into OUT_DIR, with the project's LICENSE, the notices of what
# the package ships and needs (THIRD-PARTY-NOTICES.txt) and the version that
# scripts/package-version.sh gives. Prints the tarball's path.
# WINDOWS, when given, is the Windows x86-64 build too: its install prefix
# (with bin/DorvKestrinMemberServiceSDK.dll) or its CMake build folder. Its SDK
# DLL and every DLL of its bin/ that the SDK needs, directly or through another
# (the service DLLs, Qt5Core.dll, the compiler's runtime), go into
# prebuilds/win32-x64/.
# Debian packages: nodejs npm binutils binutils-mingw-w64-x86-64
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR [WINDOWS_PREFIX_OR_BUILD_DIR]" >&2
    exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
windows="${3:-}"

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
mkdir -p "$package"

cp "$root/node/package.json" "$root/node/index.js" "$root/node/index.d.ts" \
   "$root/LICENSE" "$root/node/README.md" "$root/node/example_session.js" "$package/"
cp -r "$root/node/lib" "$package/"

# copy_needed FROM TO LIST_NEEDED FIRST: copies FIRST, then every library that
# a copied one needs (LIST_NEEDED FILE prints those names) and FROM holds.
# A needed library that FROM lacks is the system's, unless REQUIRED_RE (a
# pattern of our own libraries' names) matches it.
copy_needed() {
    local from="$1" to="$2" list="$3" required_re="$4" name needed
    local pending=("$5")
    mkdir -p "$to"
    while [ ${#pending[@]} -gt 0 ]; do
        name="${pending[0]}"
        pending=("${pending[@]:1}")
        [ -e "$to/$name" ] && continue
        if [ ! -e "$from/$name" ]; then
            if [[ "$name" =~ $required_re ]]; then
                echo "$0: $name, needed by the SDK, is not in $from" >&2
                return 1
            fi
            continue
        fi
        cp -L "$from/$name" "$to/$name"
        while read -r needed; do
            pending+=("$needed")
        done < <("$list" "$to/$name")
    done
}

# Linux: our own libraries only; Qt and the C++ runtime are the system's.
elf_needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libDorv[^]]*\)\].*/\1/p'
}
copy_needed "$libdir" "$package/prebuilds/$platform" elf_needed '^libDorv' "$(basename "$sdk")"

# Windows: everything the SDK needs that is not part of Windows, because a
# Windows machine has no Qt or MinGW runtime of its own to lend.
if [ -n "$windows" ]; then
    source "$root/scripts/setup-deps.sh"
    kestrin_require_packages binutils-mingw-w64-x86-64
    windows_prefix="$windows"
    if [ ! -f "$windows/bin/DorvKestrinMemberServiceSDK.dll" ]; then
        windows_prefix="$work/windows-prefix"
        cmake --install "$windows" --prefix "$windows_prefix" >/dev/null
    fi
    if [ ! -f "$windows_prefix/bin/DorvKestrinMemberServiceSDK.dll" ]; then
        echo "$0: $windows has no bin/DorvKestrinMemberServiceSDK.dll, installed or not" >&2
        exit 1
    fi
    pe_needed() {
        x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
    }
    copy_needed "$windows_prefix/bin" "$package/prebuilds/win32-x64" pe_needed \
        '^(Dorv|Qt5|libstdc|libgcc|libwinpthread)' DorvKestrinMemberServiceSDK.dll
fi

(cd "$package" && npm pkg set version="$("$root/scripts/package-version.sh" semver \
    "$(node -p 'require("./package.json").version')")")
python3 "$root/scripts/legal.py" notices "$package" --needs linux-system koffi \
    -o "$package/THIRD-PARTY-NOTICES.txt"
tarball="$(cd "$package" && npm pack --pack-destination "$out" --silent --loglevel=error)"
echo "$out/$tarball"
