#!/usr/bin/env bash
# The .NET binding on Mono: packs the NuGet package from the main build,
# restores it from a local folder feed into a fresh host project, builds that
# with xbuild and runs the sample session there with no environment variable;
# then the binding's tests (texts, threads, the exit sweep) and the library
# path setting.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages mono-mcs mono-runtime libmono-system-runtime-serialization4.0-cil nuget mono-xbuild unzip
unset LD_LIBRARY_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$KESTRIN_ROOT/scripts/stage-checks.sh"
tests="$KESTRIN_ROOT/tests/bindings/dotnet"
package=Dorv.Kestrin.MemberServiceSdk
export HOME="$work/home" # nuget and xbuild keep their settings there
mkdir -p "$HOME"

"$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" >"$work/pack.log" 2>&1 ||
    { cat "$work/pack.log"; exit 1; }
nupkg="$(ls "$work/feed/$package".*.nupkg)"

has_package_layout() {
    local listing
    listing="$(unzip -Z1 "$nupkg")" &&
        for file in "lib/net45/$package.dll" "build/$package.targets" \
            runtimes/linux-x64/native/libDorvKestrinMemberServiceSDK.so \
            runtimes/linux-x64/native/libDorvMemberWebService.so \
            runtimes/linux-x64/native/libDorvNetwork.so; do
            grep -Fx "$file" <<<"$listing" >/dev/null || { echo "missing $file in $listing"; return 1; }
        done
}

# The Windows build's DLLs, when a folder of them is given, go under win-x64.
packs_windows_files() {
    mkdir -p "$work/windows" "$work/feed-windows" &&
        for dll in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll; do
            echo "$dll" >"$work/windows/$dll" || return 1
        done &&
        "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed-windows" "$work/windows" &&
        unzip -Z1 "$work/feed-windows/$package".*.nupkg | grep -c '^runtimes/win-x64/native/Dorv.*\.dll$' | grep -Fx 3
}

# A fresh host, as a user makes one: restore from the folder feed, build, run.
restored_host_runs_session() {
    local host="$work/host"
    mkdir -p "$host" &&
        cp "$tests/PackageHost/PackageHost.csproj" "$KESTRIN_ROOT/dotnet/ExampleSession.cs" "$host/" &&
        (cd "$host" && nuget install "$package" -Source "$work/feed" -OutputDirectory packages \
            -ExcludeVersion -NonInteractive) &&
        (cd "$host" && xbuild /nologo /verbosity:minimal PackageHost.csproj) &&
        timeout 60 mono "$host/bin/ExampleSession.exe" >"$work/host.out" &&
        grep '^login result 2, ' "$work/host.out"
}

kestrin_check "the package holds the assembly, the build targets and the linux-x64 libraries" has_package_layout
kestrin_check "a folder of Windows DLLs is packed under runtimes/win-x64/native" packs_windows_files
kestrin_check "a host restored from a local feed runs the session with no setting" restored_host_runs_session

# The binding's tests and the sample, with the libraries beside them.
cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/prefix" >/dev/null
app="$work/app"
mkdir -p "$app"
mcs -warn:4 -warnaserror -out:"$app/BindingTests.exe" \
    -r:System.Runtime.Serialization.dll -r:System.Xml.dll -r:System.Core.dll \
    "$KESTRIN_ROOT/dotnet/KestrinMemberServiceSDK.cs" "$tests/BindingTests.cs"
mcs -warn:4 -warnaserror -out:"$app/ExampleSession.exe" \
    "$KESTRIN_ROOT/dotnet/KestrinMemberServiceSDK.cs" "$KESTRIN_ROOT/dotnet/ExampleSession.cs"
bare="$work/bare" # the assemblies alone, no native library anywhere near
mkdir -p "$bare"
cp "$app/ExampleSession.exe" "$bare/"
cp -L "$work/prefix/lib/"*.so* "$app/"

# The reference RC4 needs the build's key: the build tree's own random one,
# unless the build set KESTRIN_RC4_KEY (then the ciphers are checked against
# single-threaded results only).
key_file="$KESTRIN_MAIN_BUILD/kestrin/rc4-key.txt"
if grep -q '^KESTRIN_RC4_KEY:STRING=.' "$KESTRIN_MAIN_BUILD/CMakeCache.txt" || [ ! -f "$key_file" ]; then
    key_file=""
fi

binding_tests_pass() {
    KESTRIN_TEST_KEY_FILE="$key_file" timeout 900 mono "$app/BindingTests.exe"
}

# KESTRIN_SDK_LIBRARY names the library wherever it lies (here: the
# versioned file of an install); a path that fails is reported, not passed over.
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

kestrin_check "binding tests: texts, callbacks, threads, the exit sweep" binding_tests_pass
kestrin_check "KESTRIN_SDK_LIBRARY names the library to load" library_setting_is_honoured
kestrin_check "a library that cannot be loaded is named with the setting" load_failures_name_file_and_setting
kestrin_check "the README's example runs" sample_runs
kestrin_checks_done 52-dotnet
