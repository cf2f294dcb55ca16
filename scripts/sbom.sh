#!/usr/bin/env bash
# Writes the bill of materials (SPDX 2.2, JSON) of a package or an installed folder:
#   scripts/sbom.sh PACKAGE_OR_FOLDER OUT.spdx.json NAME VERSION
# The SBOM tool (Microsoft.Sbom.DotNetTool, a .NET tool from the NuGet
# registry, installed once into ~/.cache/kestrin/dotnet-tools/) lists every
# file of the package with its SHA-256 and SHA-1; scripts/legal.py then adds a
# package per component (name, version, licence, source) that CONTAINS its
# files, and sets each file's licence to its component's, since the tool
# records no licence of its own for a file. Archives (.whl, .nupkg, .zip,
# .tgz, .tar.gz) are read unpacked, as the user gets them.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 PACKAGE_OR_FOLDER OUT.spdx.json NAME VERSION" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source="$1" out="$2" name="$3" version="$4"
command -v dotnet >/dev/null || { echo "$0 needs the .NET SDK (dotnet) for the SBOM tool" >&2; exit 3; }
tool_version=4.1.13
tools="${KESTRIN_DOTNET_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin/dotnet-tools}"
tool_dir="$tools/sbom-$tool_version"
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
# The tool is built for .NET 8; it runs on the newest runtime installed.
export DOTNET_ROLL_FORWARD=Major
if [ ! -x "$tool_dir/sbom-tool" ]; then
    mkdir -p "$tools"
    exec 9>"$tools/.lock"
    flock 9
    [ -x "$tool_dir/sbom-tool" ] ||
        dotnet tool install Microsoft.Sbom.DotNetTool --version "$tool_version" --tool-path "$tool_dir" >&2
    exec 9>&-
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
drop="$work/drop"
if [ -d "$source" ]; then
    cp -a "$source" "$drop"
else
    mkdir -p "$drop"
    case "$source" in
    *.tgz | *.tar.gz | *.tar) tar -xf "$source" -C "$drop" ;;
    *) python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$source" "$drop" ;;
    esac
fi
# Links are listed by the file they name, which the folder holds too.
find "$drop" -type l -delete
# The tool leaves a scan manifest in its temporary folder: that is ours, and goes.
mkdir "$work/tmp"
TMPDIR="$work/tmp" "$tool_dir/sbom-tool" generate -b "$drop" -bc "$drop" -m "$work" -pn "$name" -pv "$version" \
    -ps "DorvKestrinMemberServiceSDK maintainers" -nsb "https://sbom.dorv-kestrin.invalid" \
    -V Warning >"$work/sbom.log" 2>&1 || { cat "$work/sbom.log" >&2; exit 1; }
manifest="$work/_manifest/spdx_2.2/manifest.spdx.json"
python3 "$root/scripts/legal.py" sbom-annotate "$manifest"
mkdir -p "$(dirname "$out")"
cp "$manifest" "$out"
