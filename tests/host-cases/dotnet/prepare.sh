#!/usr/bin/env bash
# The .NET columns' driver, built in WORK:   bash prepare.sh WORK [mono|windows]
#   (none)   on .NET: the package packed from the main build into a folder
#            feed, the driver restored from it (lib/net8.0) and built into
#            WORK/out/HostTableDriver.dll
#   mono     on Mono: the package's net462 assembly (or, without the .NET SDK,
#            the binding compiled by mcs) and the driver compiled by mcs into
#            WORK/mono/HostTableDriver.exe, the installed libraries beside them
#   windows  self-contained win-x64, to run under wine: the package with the
#            Windows build's DLLs, the driver published with them beside it
#            into WORK/out/HostTableDriver.exe
# prepare-mono.sh and prepare-windows.sh run the last two.
set -euo pipefail
work="$1"
mode="${2:-}"
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
package=Dorv.Kestrin.MemberServiceSdk
here="$KESTRIN_ROOT/tests/host-cases/dotnet"
unset KESTRIN_SDK_LIBRARY LD_LIBRARY_PATH

if [ "$mode" = mono ]; then
    out="$work/mono"
    mkdir -p "$out"
    if kestrin_dotnet_available; then
        kestrin_dotnet_setup "$work/dotnet"
        version="$(kestrin_dotnet_package_version "$KESTRIN_MAIN_BUILD")"
        "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dotnet/feed" >/dev/null
        unzip -q -o "$work/dotnet/feed/$package.${version%%+*}.nupkg" "lib/net462/$package.dll" -d "$work/unpacked"
        cp "$work/unpacked/lib/net462/$package.dll" "$out/"
    else
        sources=()
        for source in "$KESTRIN_ROOT"/dotnet/*.cs; do
            [ "$(basename "$source")" = ExampleSession.cs ] || sources+=("$source")
        done
        mcs -warn:4 -warnaserror -unsafe -target:library -optimize+ -out:"$out/$package.dll" "${sources[@]}"
    fi
    mcs -warn:4 -warnaserror -out:"$out/HostTableDriver.exe" -r:"$out/$package.dll" -r:System.Core.dll \
        "$here/Json.cs" "$here/Driver.cs"
    cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null
    cp -L "$work/prefix/lib/"*.so* "$out/"
    rm -rf "$work/dotnet" "$work/unpacked" "$work/prefix"
    exit 0
fi

kestrin_dotnet_setup "$work/dotnet"
version="$(kestrin_dotnet_package_version "$KESTRIN_MAIN_BUILD")"
src="$work/dotnet/src" # below the folder feed's nuget.config
mkdir -p "$src"
cp "$here/HostTableDriver.csproj" "$here/Json.cs" "$here/Driver.cs" "$src/"
if [ "$mode" = windows ]; then
    source "$KESTRIN_ROOT/scripts/windows-env.sh"
    windows_prefix="$(kestrin_windows_prefix | tail -1)"
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dotnet/feed" "$windows_prefix/bin" >/dev/null
    (cd "$src" && dotnet publish -c Release -r win-x64 --self-contained -p:KestrinVersion="$version" \
        -o "$work/out")
    # wine: IL-only images go to .NET's own loader, and generated code is
    # mapped once (see stage 56 for both).
    printf '%s\n' "WINEDLLOVERRIDES=winedbg.exe=d;mshtml=" DOTNET_EnableWriteXorExecute=0 >"$work/env"
else
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dotnet/feed" >/dev/null
    (cd "$src" && dotnet build -c Release -p:KestrinVersion="$version" -o "$work/out")
fi
rm -rf "$work/dotnet"
