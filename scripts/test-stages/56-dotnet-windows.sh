#!/usr/bin/env bash
# The .NET binding on Windows, under wine: packs the NuGet package with the
# Windows build's DLLs under runtimes/win-x64/native/, publishes the binding's
# cases as a self-contained win-x64 program that uses the package
# (tests/bindings/dotnet/CaseHost; the runtime packs come from the NuGet
# registry), and runs them with wine: the exit sweep (return and
# Environment.Exit, raw and awaited polls, across a report's window) and the
# other cases (the host table's dotnet-wine column, stage 61, has the
# session); and the readme's session host published trimmed
# (PublishTrimmed, self-contained win-x64, analysis warnings as errors) runs
# its session. A machine without the .NET SDK skips the stage and says so.
# Debian packages: unzip
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
# Debian packages: googletest qtbase5-dev-tools dpkg-dev util-linux procps perl python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
unset LD_LIBRARY_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages unzip
source "$KESTRIN_ROOT/scripts/windows-env.sh"
kestrin_stage_work
kestrin_at_stage_end kestrin_wine_stop
kestrin_stage_needs_dotnet 56-dotnet-windows "the .NET binding is not run under wine"
nupkg="$work/feed/$package.${version%%+*}.nupkg"
windows_prefix=""
publish="$work/publish"

kestrin_check "the Windows build is installed" kestrin_windows_installed
kestrin_checks_stop_if_failed 56-dotnet-windows

packs_with_windows_files() {
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" "$windows_prefix/bin" &&
        unzip -Z1 "$nupkg" >"$work/listing" &&
        for dll in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll; do
            grep -Fx "runtimes/win-x64/native/$dll" "$work/listing" || return 1
        done
}

# What a .NET user ships: dotnet publish -r win-x64 --self-contained; the
# package's win-x64 files land beside the program.
publishes_self_contained() {
    cp -R "$KESTRIN_ROOT/tests/bindings/dotnet" "$work/tests" &&
        (cd "$work/tests/CaseHost" && dotnet publish -c Release -r win-x64 --self-contained \
            -p:KestrinVersion="$version" -o "$publish") &&
        for file in CaseHost.exe coreclr.dll "$package.dll" DorvKestrinMemberServiceSDK.dll \
            DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll; do
            [ -f "$publish/$file" ] || { echo "missing $file in the published folder"; return 1; }
        done
}

# The readme's session as a host of its own, trimmed: the trim analysis of
# the whole program, the binding included, must be clean.
trimmed="$work/trimmed"
publishes_trimmed() {
    kestrin_dotnet_session_host "$trimmed/src" "$package" "$version" &&
        (cd "$trimmed/src" && dotnet publish -c Release -r win-x64 --self-contained -p:PublishTrimmed=true \
            -o "$trimmed/out") >"$work/trimmed-publish.log" 2>&1 &&
        ! grep -E 'warning IL[0-9]{4}' "$work/trimmed-publish.log" &&
        [ -f "$trimmed/out/SessionHost.exe" ] && [ -f "$trimmed/out/DorvKestrinMemberServiceSDK.dll" ] ||
        { cat "$work/trimmed-publish.log"; return 1; }
}

kestrin_check "dotnet pack takes the Windows DLLs under runtimes/win-x64/native" packs_with_windows_files
kestrin_check "dotnet publish -r win-x64 --self-contained: the cases' host with the package's DLLs" \
    publishes_self_contained
kestrin_check "dotnet publish -r win-x64 --self-contained -p:PublishTrimmed=true: the session host" publishes_trimmed
kestrin_checks_stop_if_failed 56-dotnet-windows

kestrin_wine_prefix "$work/wine"
# wine's loader hands an IL-only image (a framework facade such as
# System.Runtime.dll) to mscoree.dll; with mscoree disabled it refuses to map
# it and .NET ends at start-up with FileNotFoundException. wine's debugger
# stays off, so a crash fails its check.
export WINEDLLOVERRIDES="winedbg.exe=d;mshtml="
# .NET maps the code it generates twice (writable, executable); under wine 8
# freeing such code ends the runtime with "Internal CLR error (0x80131506)"
# in DynamicResolver's finalizer (3 runs of 3 of the threads case), without
# the double mapping never (a wine limit: real Windows keeps it on).
export DOTNET_EnableWriteXorExecute=0
key_file="$KESTRIN_MAIN_BUILD/kestrin/rc4-key.txt"
if grep -q '^KESTRIN_RC4_KEY:STRING=.' "$KESTRIN_MAIN_BUILD/CMakeCache.txt" || [ ! -f "$key_file" ]; then
    export KESTRIN_TEST_KEY_FILE=""
else
    KESTRIN_TEST_KEY_FILE="$(kestrin_windows_path "$key_file")"
    export KESTRIN_TEST_KEY_FILE
fi

# Standard output into a file: some Windows programs cannot write to a pipe under wine.
run_cases() {
    local log="$work/cases-$RANDOM.out"
    (cd "$publish" && timeout 1500 wine CaseHost.exe "$@") >"$log" 2>&1
    local status=$?
    cat "$log"
    [ "$status" -eq 0 ] && grep -E '^dotnet: [1-9][0-9]* passed, 0 failed' "$log"
}

other_cases() {
    local names
    mapfile -t names < <(cd "$publish" && wine CaseHost.exe --list 2>/dev/null | tr -d '\r' |
        grep -v -e '^the host exits at any moment of a login report$' \
            -e '^Environment.Exit inside the raw handler' -e '^at exit a report reaches')
    [ "${#names[@]}" -gt 0 ] && run_cases "${names[@]}"
}

trimmed_runs_session() {
    (cd "$trimmed/out" && timeout 120 wine SessionHost.exe) >"$work/trimmed.out" 2>&1
    local status=$?
    tr -d '\r' <"$work/trimmed.out"
    [ "$status" -eq 0 ] &&
        tr -d '\r' <"$work/trimmed.out" | grep '^login result 2, M-100042, [0-9A-F]\{32\}$' &&
        tr -d '\r' <"$work/trimmed.out" | grep -Fx 'Success: Ada <ada.lovelace@example.com>'
}

kestrin_check "wine, trimmed self-contained .NET: the readme's session" trimmed_runs_session
kestrin_check "wine, self-contained .NET: the exit sweep (240 exits across a report's window)" \
    run_cases "the host exits at any moment of a login report"
kestrin_check "wine, self-contained .NET: Environment.Exit inside the raw handler; a report's order at exit" \
    run_cases "Environment.Exit inside the raw handler ends the process with its status" \
    "at exit a report reaches the handler, the task and the event in order, or none"
kestrin_check "wine, self-contained .NET: the other cases (texts, threads, handlers, async, typed)" other_cases
kestrin_checks_done 56-dotnet-windows
