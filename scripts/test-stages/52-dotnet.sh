#!/usr/bin/env bash
# The .NET binding as .NET users get it: packs the NuGet package from the main
# build with `dotnet pack`, restores it from a local folder feed into a fresh
# `dotnet new console` host and runs the session there with no environment
# variable, runs the binding's cases under xunit on .NET (`dotnet test`), and
# runs the same cases on Mono against the package's net462 assembly; then the
# library path setting on both runtimes. A machine without the .NET SDK runs
# the Mono part alone, with the binding compiled by mcs, and says so.
# Debian packages: mono-mcs mono-runtime libmono-system-runtime-serialization4.0-cil unzip
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages mono-mcs mono-runtime libmono-system-runtime-serialization4.0-cil unzip
unset LD_LIBRARY_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
tests="$KESTRIN_ROOT/tests/bindings/dotnet"
package=Dorv.Kestrin.MemberServiceSdk
version="$(kestrin_dotnet_package_version "$KESTRIN_MAIN_BUILD")"

# The reference RC4 needs the build's key: the build tree's own random one,
# unless the build set KESTRIN_RC4_KEY (then the ciphers are checked against
# single-threaded results only).
key_file="$KESTRIN_MAIN_BUILD/kestrin/rc4-key.txt"
if grep -q '^KESTRIN_RC4_KEY:STRING=.' "$KESTRIN_MAIN_BUILD/CMakeCache.txt" || [ ! -f "$key_file" ]; then
    key_file=""
fi
export KESTRIN_TEST_KEY_FILE="$key_file"
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null
mono_lib="$work/mono-lib" # the assembly that the Mono cases use
mkdir -p "$mono_lib"

if kestrin_dotnet_available; then
    kestrin_dotnet_setup "$work"
    nupkg="$work/feed/$package.${version%%+*}.nupkg"

    packs() {
        "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" && [ -f "$nupkg" ]
    }
    kestrin_check "dotnet pack makes the package from the build" packs
    kestrin_checks_stop_if_failed 52-dotnet

    has_package_layout() {
        local listing
        listing="$(unzip -Z1 "$nupkg")" &&
            for file in "lib/net8.0/$package.dll" "lib/net462/$package.dll" "build/$package.targets" README.md samples/ExampleSession.cs \
                "lib/net8.0/$package.xml" "lib/net462/$package.xml" \
                runtimes/linux-x64/native/libDorvKestrinMemberServiceSDK.so \
                runtimes/linux-x64/native/libDorvMemberWebService.so \
                runtimes/linux-x64/native/libDorvNetwork.so; do
                grep -Fx "$file" <<<"$listing" >/dev/null || { echo "missing $file in $listing"; return 1; }
            done &&
            unzip -p "$nupkg" "$package.nuspec" | grep -F '<readme>README.md</readme>' &&
            unzip -p "$nupkg" README.md | grep -F 'LoginPollingAsync' &&
            unzip -p "$nupkg" README.md | cmp - "$KESTRIN_ROOT/dotnet/README.md"
    }

    # The Windows build's DLLs, when a folder of them is given, go under win-x64.
    packs_windows_files() {
        mkdir -p "$work/windows" "$work/feed-windows" &&
            for dll in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll; do
                echo "$dll" >"$work/windows/$dll" || return 1
            done &&
            "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed-windows" "$work/windows" &&
            unzip -Z1 "$work/feed-windows/$package.${version%%+*}.nupkg" |
            grep -c '^runtimes/win-x64/native/.*\.dll$' | grep -Fx 4
    }

    # A fresh host, as a .NET user makes one: dotnet new, dotnet add package
    # from the folder feed, the example as its program, dotnet run.
    host="$work/host/SessionHost"
    restored_host_runs_session() {
        mkdir -p "$work/host" &&
            (cd "$work/host" && dotnet new console --name SessionHost --framework net10.0 >/dev/null) &&
            (cd "$host" && dotnet add package "$package" --version "$version" --source "$work/feed") &&
            cp "$KESTRIN_ROOT/dotnet/ExampleSession.cs" "$host/Program.cs" &&
            (cd "$host" && dotnet build -c Release -o "$work/host-out") &&
            timeout 60 dotnet "$work/host-out/SessionHost.dll" >"$work/host.out" &&
            cat "$work/host.out" &&
            grep '^login result 2, M-100042, [0-9A-F]\{32\}$' "$work/host.out" &&
            grep -Fx 'Success: Ada <ada.lovelace@example.com>' "$work/host.out"
    }

    # KESTRIN_SDK_LIBRARY names the library wherever it lies (here: the
    # versioned file of an install); a path that fails is reported, not
    # passed over; a host whose package files are gone says what it tried.
    dotnet_library_setting() {
        KESTRIN_SDK_LIBRARY="$work/prefix/lib/libDorvKestrinMemberServiceSDK.so.1" \
            timeout 60 dotnet "$work/host-out/SessionHost.dll" >"$work/named.out" &&
            grep '^login result 2, ' "$work/named.out" &&
            ! KESTRIN_SDK_LIBRARY="$work/nowhere/libDorvKestrinMemberServiceSDK.so" \
                timeout 60 dotnet "$work/host-out/SessionHost.dll" 2>"$work/named.err" &&
            grep -F "cannot load $work/nowhere/libDorvKestrinMemberServiceSDK.so named by KESTRIN_SDK_LIBRARY" \
                "$work/named.err" &&
            cp -R "$work/host-out" "$work/host-bare" && rm -rf "$work/host-bare/runtimes" &&
            ! timeout 60 dotnet "$work/host-bare/SessionHost.dll" 2>"$work/bare.err" &&
            grep -F 'cannot find libDorvKestrinMemberServiceSDK.so; set KESTRIN_SDK_LIBRARY to its path' "$work/bare.err"
    }

    xunit_cases_pass() {
        cp -R "$tests" "$work/tests" &&
            (cd "$work/tests/Xunit" &&
                timeout 1500 dotnet test -c Release -p:KestrinVersion="$version" --logger "console;verbosity=normal")
    }

    # The XML documentation beside each assembly, for IDEs: the build fails on
    # an undocumented public member, so a member's entry is there.
    ships_documentation() {
        local framework
        for framework in net8.0 net462; do
            unzip -p "$nupkg" "lib/$framework/$package.xml" >"$work/doc-$framework.xml" &&
                grep -F '<member name="M:Dorv.Kestrin.MemberServiceSdk.EncryptStringRC4(System.String)">' \
                    "$work/doc-$framework.xml" &&
                grep -F '<member name="T:Dorv.Kestrin.MemberInfo">' "$work/doc-$framework.xml" || return 1
        done
    }

    kestrin_check "the package holds both assemblies, the readme, the build targets and the linux-x64 libraries" \
        has_package_layout
    kestrin_check "the package has the XML documentation beside each assembly" ships_documentation
    kestrin_check "a folder of Windows DLLs is packed under runtimes/win-x64/native" packs_windows_files
    kestrin_check "a dotnet new console host restored from a local feed runs the session with no setting" \
        restored_host_runs_session
    kestrin_check "on .NET, KESTRIN_SDK_LIBRARY names the library and load failures say what was tried" \
        dotnet_library_setting
    kestrin_check "dotnet test: the binding's cases on .NET 10 (threads, handlers, async, typed, exit sweeps)" \
        xunit_cases_pass
    unzip -q -o "$nupkg" "lib/net462/$package.dll" -d "$work/unpacked"
    cp "$work/unpacked/lib/net462/$package.dll" "$mono_lib/"
else
    echo "dotnet (the .NET SDK) is not on PATH: the package, the dotnet new host and the xunit cases are skipped;"
    echo "the Mono cases run with the binding compiled by mcs."
    sources=()
    for source in "$KESTRIN_ROOT"/dotnet/*.cs; do
        [ "$(basename "$source")" = ExampleSession.cs ] || sources+=("$source")
    done
    mcs -warn:4 -warnaserror -unsafe -target:library -optimize+ -out:"$mono_lib/$package.dll" "${sources[@]}"
fi

# The same cases on Mono, against the net462 assembly, with the libraries beside them.
app="$work/app"
bare="$work/bare" # the assemblies alone, no native library anywhere near
mkdir -p "$app" "$bare"
cp "$mono_lib/$package.dll" "$app/"
mcs -warn:4 -warnaserror -out:"$app/BindingTests.exe" -r:"$app/$package.dll" \
    -r:System.Runtime.Serialization.dll -r:System.Xml.dll -r:System.Core.dll \
    "$tests/BindingTests.cs" "$tests/AsyncAndTypedCases.cs" "$tests/ExitAndTextCases.cs" "$tests/StartupCases.cs"
mcs -warn:4 -warnaserror -out:"$app/ExampleSession.exe" -r:"$app/$package.dll" "$KESTRIN_ROOT/dotnet/ExampleSession.cs"
cp "$app/ExampleSession.exe" "$app/$package.dll" "$bare/"
cp -L "$work/prefix/lib/"*.so* "$app/"

mono_cases_pass() {
    timeout 1500 mono "$app/BindingTests.exe"
}

library_setting_is_honoured() {
    KESTRIN_SDK_LIBRARY="$work/prefix/lib/libDorvKestrinMemberServiceSDK.so.1" \
        timeout 60 mono "$bare/ExampleSession.exe" >"$work/named.out" &&
        grep '^login result 2, ' "$work/named.out"
}

load_failures_name_file_and_setting() {
    ! KESTRIN_SDK_LIBRARY="$work/nowhere/libDorvKestrinMemberServiceSDK.so" \
        timeout 60 mono "$bare/ExampleSession.exe" 2>"$work/named.err" &&
        grep -F "cannot load $work/nowhere/libDorvKestrinMemberServiceSDK.so named by KESTRIN_SDK_LIBRARY" \
            "$work/named.err" &&
        ! timeout 60 mono "$bare/ExampleSession.exe" 2>"$work/unset.err" &&
        grep -F 'cannot find libDorvKestrinMemberServiceSDK.so; set KESTRIN_SDK_LIBRARY to its path' \
            "$work/unset.err"
}

sample_runs() {
    timeout 60 mono "$app/ExampleSession.exe" >"$work/example.out" && grep '^login result 2, ' "$work/example.out"
}

kestrin_check "Mono, net462 assembly: the binding's cases (texts, callbacks, threads, async, typed, exit sweeps)" \
    mono_cases_pass
kestrin_check "Mono: KESTRIN_SDK_LIBRARY names the library to load" library_setting_is_honoured
kestrin_check "Mono: a library that cannot be loaded is named with the setting" load_failures_name_file_and_setting
kestrin_check "Mono: the readme's example runs" sample_runs
kestrin_checks_done 52-dotnet
