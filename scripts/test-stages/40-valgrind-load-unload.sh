#!/usr/bin/env bash
# Loading, unloading and a whole session under valgrind memcheck, each in a
# process of its own, on the main build:
#   - dlopen then dlclose with no call: no thread started, nothing left;
#   - dlopen, Initial, dlclose, then the process goes on and exits with 0;
#   - a whole session with nothing unloaded exits with 0.
# Any memory error fails, and so does any block definitely or indirectly lost
# (the library's, the stand-in's or Qt's); Qt's one-time blocks show as still
# reachable, which is fine.
# Debian packages: valgrind
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
build="$KESTRIN_MAIN_BUILD"
kestrin_require_packages valgrind

sdk="$build/src/libDorvKestrinMemberServiceSDK.so"
logs="$build/valgrind"
mkdir -p "$logs"
kestrin_stage_work

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# run NAME EXPECTED_OUTPUT COMMAND...: memcheck with full leak records.
run() {
    local name="$1" expected="$2"
    shift 2
    local log="$logs/$name.log" out="$logs/$name.out" status=0
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --fullpath-after="$root/" --log-file="$log" "$@" >"$out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" "$out"
        echo "$name: exit status $status"
        return 1
    fi
    if [ -n "$expected" ] && ! grep -qx -- "$expected" "$out"; then
        cat "$out"
        echo "$name: expected the line '$expected'"
        return 1
    fi
    echo "-- $name: $(grep -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
    grep -E '(definitely|indirectly) lost:' "$log" | sed 's/^==[0-9]*== */   /'
}

kestrin_check "load and unload with no call: no thread, nothing lost" \
    run unload-plain "threads before:1 after:1" "$build/tests/exports/kestrin_unload_driver" "$sdk" plain
kestrin_check "unload after Initial: the agent runs on, nothing lost" \
    run unload-after-initial "threads before:1 after:2" "$build/tests/exports/kestrin_unload_driver" "$sdk" initial
kestrin_check "a whole session: no memory error, nothing lost" \
    run whole-session "" "$build/tests/exports/kestrin_session_driver" \
    "Initial:$(hex valgrind-session)" SetLoginCallback:record "LoginPolling:$(hex 'login text')" \
    WaitCallback IsLogin GetUserMemberID GetMachineId GetMemberInfo \
    "EncryptStringRC4:$(hex 'text to encrypt')" EncryptStringRC4:80 CheckInternetConnection \
    SetUsingExternalProxyDialog:1 MemberLogout GetMemberInfo
kestrin_checks_done 40-valgrind-load-unload
