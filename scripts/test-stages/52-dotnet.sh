#!/usr/bin/env bash
# The .NET declarations (dotnet/) on Mono against an installed SDK and the
# stand-in service. The native libraries lie beside the test's assembly, where
# a .NET host ships them.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages mono-mcs mono-runtime libmono-system-runtime-serialization4.0-cil

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null

app="$work/app"
mkdir -p "$app"
mcs -warn:4 -warnaserror -out:"$app/BindingTests.exe" \
    -r:System.Runtime.Serialization.dll -r:System.Xml.dll -r:System.Core.dll \
    "$KESTRIN_ROOT/dotnet/KestrinMemberServiceSDK.cs" \
    "$KESTRIN_ROOT/tests/bindings/dotnet/BindingTests.cs"
mcs -warn:4 -warnaserror -out:"$app/ExampleSession.exe" \
    "$KESTRIN_ROOT/dotnet/KestrinMemberServiceSDK.cs" "$KESTRIN_ROOT/dotnet/ExampleSession.cs"
cp -L "$work/prefix/lib/"*.so* "$app/"

env -u LD_LIBRARY_PATH timeout 300 mono "$app/BindingTests.exe"

# The README's example, as a host would run it.
env -u LD_LIBRARY_PATH timeout 60 mono "$app/ExampleSession.exe" >"$work/example.out"
grep '^login result 2, ' "$work/example.out"
