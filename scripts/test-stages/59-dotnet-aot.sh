#!/usr/bin/env bash
# The .NET binding compiled ahead of time, as a host published with
# `PublishAot=true` for linux-x64 gets it: the package packed from the main
# build, restored into the readme's session host and into the binding's case
# host (tests/bindings/dotnet/CaseHost), each published native (the compiler
# packages come from the NuGet registry; clang links), then run with no
# setting: the session, and the exit cases (the exit sweep, Environment.Exit
# inside the raw handler, the order of a report at exit, the trace lines).
# The package's own assembly must give the trim and AOT analyzers nothing to
# say. A machine without the .NET SDK skips the stage and says so.
# Debian packages: clang-14
# Debian packages: libbenchmark-dev libicu-dev libssl-dev
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
unset LD_LIBRARY_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG
kestrin_stage_work
kestrin_stage_needs_dotnet 59-dotnet-aot "the ahead-of-time host is not built"
# The native compiler links with clang; Debian names it by its version.
aot=(-c Release -r linux-x64 -p:PublishAot=true -p:CppCompilerAndLinker=clang-14 -p:KestrinVersion="$version")

packs() {
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed"
}
kestrin_check "dotnet pack makes the package from the build" packs
kestrin_checks_stop_if_failed 59-dotnet-aot

# The readme's session as a host of its own, warnings as errors: the trim
# and AOT analysis of the whole program, the binding included, is clean.
session="$work/session"
publishes_session() {
    kestrin_dotnet_session_host "$session" "$package" "$version" &&
        (cd "$session" && dotnet publish "${aot[@]}" -o "$session/out") >"$work/session-publish.log" 2>&1 &&
        ! grep -E 'warning IL[0-9]{4}' "$work/session-publish.log" &&
        [ -x "$session/out/SessionHost" ] && [ ! -f "$session/out/$package.dll" ] &&
        [ -f "$session/out/libDorvKestrinMemberServiceSDK.so" ] ||
        { cat "$work/session-publish.log"; return 1; }
}

runs_session() {
    timeout 60 "$session/out/SessionHost" >"$work/session.out" &&
        cat "$work/session.out" &&
        grep '^login result 2, M-100042, [0-9A-F]\{32\}$' "$work/session.out" &&
        grep -Fx 'Success: Ada <ada.lovelace@example.com>' "$work/session.out"
}

# The case host's own code reads JSON by reflection, which trimming may
# break: only the cases that need no more than the binding run here, and
# the analysis warnings of the tests are theirs, not the package's.
cases="$work/cases"
publishes_case_host() {
    cp -R "$KESTRIN_ROOT/tests/bindings/dotnet" "$work/tests" &&
        (cd "$work/tests/CaseHost" &&
            dotnet publish "${aot[@]}" -p:TreatWarningsAsErrors=false -o "$cases") >"$work/cases-publish.log" 2>&1 &&
        ! grep -E "warning IL[0-9]{4}:.*$package" "$work/cases-publish.log" &&
        [ -x "$cases/CaseHost" ] || { cat "$work/cases-publish.log"; return 1; }
}

run_cases() {
    local log="$work/cases-$RANDOM.out"
    timeout 1500 "$cases/CaseHost" "$@" >"$log" 2>&1
    local status=$?
    cat "$log"
    [ "$status" -eq 0 ] && grep -E '^dotnet: [1-9][0-9]* passed, 0 failed' "$log"
}

kestrin_check "PublishAot linux-x64: the readme's session host, no analysis warning" publishes_session
kestrin_check "ahead of time: the session with no setting" runs_session
kestrin_check "PublishAot linux-x64: the binding's case host" publishes_case_host
kestrin_checks_stop_if_failed 59-dotnet-aot
kestrin_check "ahead of time: the exit sweep (240 exits across a report's window)" \
    run_cases "the host exits at any moment of a login report"
kestrin_check "ahead of time: Environment.Exit in the raw handler, a report's order at exit, the trace lines" \
    run_cases "Environment.Exit inside the raw handler ends the process with its status" \
    "at exit a report reaches the handler, the task and the event in order, or none" \
    "the trace lines come once, from Initial" "a handler that re-installs itself is not called once cleared" \
    "the fast and careful text paths agree"
kestrin_checks_done 59-dotnet-aot
