#!/usr/bin/env bash
# Builds the NuGet package of the .NET binding from a CMake build:
#   scripts/dotnet-package.sh BUILD_DIR OUT_DIR [WINDOWS_DIR]
# BUILD_DIR is a configured and built tree of this project; OUT_DIR receives
# Dorv.Kestrin.MemberServiceSdk.<version>.nupkg. WINDOWS_DIR, when given, is a
# folder of the Windows build's DLLs (the SDK and what it loads beside it,
# such as bin/ of that build's install), packed under runtimes/win-x64/native/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR [WINDOWS_DIR]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
windows="${3:-}"
source "$root/scripts/setup-deps.sh"
kestrin_require_packages mono-mcs mono-runtime nuget

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "$build has no project version: is it a configured build tree?" >&2; exit 2; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null

mkdir -p "$stage/pack/lib/net45" "$stage/pack/runtimes/linux-x64/native"
mcs -warn:4 -warnaserror -target:library -optimize+ \
    -out:"$stage/pack/lib/net45/Dorv.Kestrin.MemberServiceSdk.dll" \
    "$root/dotnet/KestrinMemberServiceSDK.cs"
# The SDK under the file name the binding looks for, the service libraries
# under the names the SDK asks for; its RUNPATH ($ORIGIN) finds them there.
native="$stage/pack/runtimes/linux-x64/native"
cp -L "$stage/prefix/lib/libDorvKestrinMemberServiceSDK.so" "$native/"
cp -L "$stage/prefix/lib/libDorvMemberWebService.so" "$stage/prefix/lib/libDorvNetwork.so" "$native/"
if [ -n "$windows" ]; then
    [ -f "$windows/DorvKestrinMemberServiceSDK.dll" ] ||
        { echo "$windows holds no DorvKestrinMemberServiceSDK.dll" >&2; exit 2; }
    mkdir -p "$stage/pack/runtimes/win-x64/native"
    cp "$windows"/*.dll "$stage/pack/runtimes/win-x64/native/"
fi
mkdir -p "$stage/pack/build"
cp "$root/dotnet/Dorv.Kestrin.MemberServiceSdk.targets" "$stage/pack/build/"
# The package manifest, under the name nuget looks for.
cp "$root/dotnet/Dorv.Kestrin.MemberServiceSdk.package.xml" \
    "$stage/pack/Dorv.Kestrin.MemberServiceSdk.nuspec"

# nuget keeps its settings under HOME; a throwaway one keeps the user's alone.
mkdir -p "$stage/home"
(cd "$stage/pack" && HOME="$stage/home" nuget pack Dorv.Kestrin.MemberServiceSdk.nuspec \
    -Version "$version" -BasePath "$stage/pack" -OutputDirectory "$out" -NoPackageAnalysis -NonInteractive)
echo "$out/Dorv.Kestrin.MemberServiceSdk.$version.nupkg"
