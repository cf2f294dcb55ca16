#!/usr/bin/env bash
# The .NET binding's benchmark rows:  bench/dotnet/run.sh MAIN_BUILD_DIR
# Packs the package from the build (scripts/dotnet-package.sh), restores it
# into this program from a folder feed, and runs it pinned to one core when
# taskset is there, with a stand-in scenario whose member information
# document is about 1 KiB. Prints the ROW lines on standard output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 MAIN_BUILD_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
source "$root/scripts/dotnet-env.sh"
kestrin_dotnet_available || { echo "$0 needs the .NET SDK (dotnet)" >&2; exit 3; }
key="$build/kestrin/rc4-key.txt"
[ -f "$key" ] || { echo "$build has no kestrin/rc4-key.txt: the benchmark needs the build's key" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kestrin_dotnet_setup "$work"
version="$(kestrin_dotnet_package_version "$build")"
"$root/scripts/dotnet-package.sh" "$build" "$work/feed" >/dev/null
# The project in a folder of its own: the SDK compiles every .cs below a
# project's folder, the package folder's samples included.
mkdir "$work/project"
cp "$root/bench/dotnet/BindingBench.csproj" "$root/bench/dotnet/Program.cs" "$work/project/"
(cd "$work/project" && dotnet build -c Release -p:KestrinVersion="$version" -o "$work/out" >&2)
# Seven texts of 140 characters make a document of about 1 KiB.
long="$(printf 'x%.0s' $(seq 140))"
printf '{"logged_in":true,"login_info":["t","%s@example.com","%s","%s","%s","https://example.com/%s","%s"]}\n' \
    "$long" "$long" "$long" "$long" "$long" "$long" >"$work/scenario.json"
pin=()
! command -v taskset >/dev/null || pin=(taskset -c "$(($(nproc --all) - 1))")
unset KESTRIN_SDK_LIBRARY DORV_STANDIN_LOG
DORV_STANDIN_SCENARIO="$work/scenario.json" "${pin[@]}" dotnet "$work/out/BindingBench.dll" "$key"
