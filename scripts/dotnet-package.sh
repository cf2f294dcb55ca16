#!/usr/bin/env bash
# Builds the NuGet package of the .NET binding from a CMake build, with the
# .NET SDK's `dotnet pack`:
#   scripts/dotnet-package.sh BUILD_DIR OUT_DIR [WINDOWS_DIR]
# BUILD_DIR is a configured and built tree of this project; OUT_DIR receives
# Dorv.Kestrin.MemberServiceSdk.<version>.nupkg (lib/net8.0/, lib/net462/,
# the readme, build/ for .NET Framework projects, runtimes/linux-x64/native/).
# WINDOWS_DIR, when given, is a folder of the Windows build's DLLs (the SDK and
# what it loads beside it, such as bin/ of that build's install), packed under
# runtimes/win-x64/native/. The net462 assembly is compiled against the
# reference assemblies package, restored from the NuGet registry. The package
# carries the project's LICENSE (its licence file) and THIRD-PARTY-NOTICES.txt
# for the natives it holds, and the version scripts/package-version.sh gives.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR [WINDOWS_DIR]" >&2
    exit 2
fi
command -v dotnet >/dev/null || { echo "$0 needs the .NET SDK (dotnet), which is not on PATH" >&2; exit 3; }
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
windows="${3:-}"
if [ -n "$windows" ]; then
    windows="$(cd "$windows" && pwd)"
    [ -f "$windows/DorvKestrinMemberServiceSDK.dll" ] ||
        { echo "$windows holds no DorvKestrinMemberServiceSDK.dll" >&2; exit 2; }
fi
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# No build node or compiler server left running after the pack.
export MSBUILDDISABLENODEREUSE=1 UseSharedCompilation=false

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "$build has no project version: is it a configured build tree?" >&2; exit 2; }
version="$("$root/scripts/package-version.sh" semver "$version")"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
# The SDK under the file name the binding looks for, the service libraries
# under the names the SDK asks for; its RUNPATH ($ORIGIN) finds them there.
linux="$stage/linux-x64"
mkdir -p "$linux"
cp -L "$stage/prefix/lib/libDorvKestrinMemberServiceSDK.so" \
    "$stage/prefix/lib/libDorvMemberWebService.so" "$stage/prefix/lib/libDorvNetwork.so" "$linux/"

# Packed from a copy, so that the source folder gets no bin/ or obj/.
mkdir -p "$stage/src"
cp -R "$root/dotnet/." "$stage/src/"
rm -rf "$stage/src/bin" "$stage/src/obj"
# The csproj packs ../LICENSE, the project's, and the notices named below.
cp "$root/LICENSE" "$stage/LICENSE"
# And the desktop samples, packed under samples/.
mkdir -p "$stage/examples"
cp -R "$root/examples/dotnet-winforms" "$root/examples/dotnet-wpf" "$stage/examples/"
python3 "$root/scripts/legal.py" notices "$linux" ${windows:+"$windows"} --needs linux-system \
    -o "$stage/THIRD-PARTY-NOTICES.txt"
args=(-c Release -o "$out" -p:KestrinVersion="$version" -p:KestrinNativeLinux="$linux"
    -p:KestrinNotices="$stage/THIRD-PARTY-NOTICES.txt")
[ -z "$windows" ] || args+=(-p:KestrinNativeWindows="$windows")
dotnet pack "$stage/src/Dorv.Kestrin.MemberServiceSdk.csproj" --nologo "${args[@]}" >&2
# NuGet leaves the build metadata (+...) out of the file name.
echo "$out/Dorv.Kestrin.MemberServiceSdk.${version%%+*}.nupkg"
