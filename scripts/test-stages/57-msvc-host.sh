#!/usr/bin/env bash
# A host built with the MSVC target's toolchain, run under wine against the
# installed Windows build: tests/msvc_host/ compiled by clang for
# x86_64-pc-windows-msvc with no C runtime and linked by lld-link against the
# installed lib/DorvKestrinMemberServiceSDK.lib and kernel32 alone, and once
# more against an import library made from the installed .def (by
# llvm-dlltool, as lib.exe /def: makes one). From a copy of the installed bin/ in a fresh wine prefix
# with nothing on WINEPATH, each runs the sample host's whole session, which
# must print what the Linux sample host prints; then an exit sweep ends the
# host in five ways at random moments, and each must exit with its own status.
#   scripts/test.sh 57
# KESTRIN_EXIT_SWEEP_SEED repeats a sweep.
# Debian packages: clang-14 lld-14 llvm-14 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux coreutils
# Debian packages: libbenchmark-dev libicu-dev libssl-dev perl procps python3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/windows-env.sh"

kestrin_stage_work
kestrin_at_stage_end kestrin_wine_stop

sources="$KESTRIN_ROOT/tests/msvc_host"
kernel32="$(x86_64-w64-mingw32-gcc-posix -print-file-name=libkernel32.a)"
app="$work/app"
prefix=""

installs_with_the_def() {
    prefix="$(kestrin_windows_prefix)" || return 1
    [ -f "$prefix/lib/DorvKestrinMemberServiceSDK.lib" ] || { echo "no lib/DorvKestrinMemberServiceSDK.lib"; return 1; }
    diff "$KESTRIN_ROOT/abi/DorvKestrinMemberServiceSDK.def" "$prefix/lib/DorvKestrinMemberServiceSDK.def"
}

# clang for the MSVC target with no C runtime: the SDK's header and the
# declarations of tests/msvc_host/no_crt.h, no Windows SDK headers.
compile() {
    clang-14 --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -O1 \
        -Wall -Wextra -Werror -I"$prefix/include" -c "$1" -o "$2"
}

# HOST.exe from the host's objects and the import library LIB.
link_host() {
    lld-link-14 /nologo /entry:HostEntry /subsystem:console /nodefaultlib /out:"$app/$1.exe" \
        "$work/msvc_host.obj" "$work/no_crt.obj" "$2" "$kernel32"
}

builds_against_the_lib() {
    local imports
    mkdir -p "$app" && cp "$prefix"/bin/*.dll "$app/" &&
        compile "$sources/msvc_host.c" "$work/msvc_host.obj" &&
        compile "$sources/no_crt.c" "$work/no_crt.obj" &&
        link_host msvc_host "$prefix/lib/DorvKestrinMemberServiceSDK.lib" || return 1
    # The SDK and kernel32, and no C runtime DLL.
    imports="$(x86_64-w64-mingw32-objdump -p "$app/msvc_host.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')"
    echo "imports: $imports"
    [ "$imports" = "DorvKestrinMemberServiceSDK.dll KERNEL32.dll " ]
}

builds_against_a_lib_made_from_the_def() {
    # llvm-dlltool writes the import library that lib.exe /def: writes (LLVM
    # 14's llvm-lib has no /def:).
    llvm-dlltool-14 -m i386:x86-64 -d "$prefix/lib/DorvKestrinMemberServiceSDK.def" \
        -l "$work/from-def.lib" &&
        link_host msvc_host_def "$work/from-def.lib"
}

boots() {
    kestrin_wine_prefix "$work/wine"
}

# The sample host's session: the Linux sample host's output, CR/LF aside, for
# a member whose texts are not ASCII.
session_prints_the_linux_session() {
    local exe="$1" text='Grüße' scenario="$work/scenario.json" linux_host="$KESTRIN_MAIN_BUILD/examples/sample_host"
    [ -x "$linux_host" ] || { echo "no Linux sample host in $KESTRIN_MAIN_BUILD"; return 1; }
    cat >"$scenario" <<'SCENARIO'
{"member_id": "M-\u00e9\u6771", "login_info": ["token", "gr\u00fc\u00dfe@example.com",
 "\u6771\u4eac", "Zo\u00eb", "\u015cmith \ud83d\ude00", "https://example.com/a.png", "2024-03-15"]}
SCENARIO
    DORV_STANDIN_SCENARIO="$scenario" "$linux_host" "$text" >"$work/linux.txt" &&
        (cd "$app" && DORV_STANDIN_SCENARIO="$(kestrin_windows_path "$scenario")" \
            wine "./$exe.exe" session "$text") >"$work/$exe.txt" || { cat "$work/$exe.txt"; return 1; }
    tr -d '\r' <"$work/$exe.txt" >"$work/$exe-lf.txt"
    cat "$work/$exe-lf.txt"
    grep -Fx 'Initial: true' "$work/$exe-lf.txt" >/dev/null && diff "$work/linux.txt" "$work/$exe-lf.txt"
}

# The exit sweep: each way, at random moments (DELAY_MS), with a random
# status; four hosts side by side. Each must end with its own status; the
# limit is only there to end a host that hangs. ExitProcess from another
# thread while Initial starts the service comes most often in the first
# 40 ms, while the agent's QtCore start-up runs (before the SDK's own exit
# step ended such a process, 17 of 1 600 exits there hung under wine).
exit_sweep() {
    local seed="${KESTRIN_EXIT_SWEEP_SEED:-$((RANDOM * 32768 + RANDOM))}" ways run way status delay
    local -a jobs=()
    local failed=0 count=0 runs=144
    echo "seed $seed (KESTRIN_EXIT_SWEEP_SEED=$seed repeats this sweep)"
    RANDOM="$seed"
    ways=(return exit exit-in-callback exit-from-thread exit-during-initial exit-during-initial)
    mkdir -p "$work/sweep"
    for ((run = 0; run < runs; run++)); do
        way="${ways[run % 6]}"
        # Not the host's own failure statuses (64, 90 to 93).
        status=$((1 + RANDOM % 250))
        case "$status" in 64 | 9[0-3]) status=$((status + 100)) ;; esac
        delay=$((RANDOM % 400))
        if [ "$way" = exit-during-initial ] && [ $((run % 4)) -ne 0 ]; then
            delay=$((RANDOM % 40))
        fi
        (
            code=0
            cd "$app" && timeout 120 wine ./msvc_host.exe "$way" "$status" "$delay" \
                >"$work/sweep/$run.out" 2>&1 || code=$?
            echo "$way $status $delay $code" >"$work/sweep/$run.status"
        ) &
        jobs+=("$!")
        if [ "${#jobs[@]}" -ge 4 ]; then
            wait "${jobs[0]}"
            jobs=("${jobs[@]:1}")
        fi
    done
    # Only the sweep's own jobs: the wine prefix's desktop holder is a job too.
    wait "${jobs[@]}"
    for ((run = 0; run < runs; run++)); do
        read -r way status delay code <"$work/sweep/$run.status"
        count=$((count + 1))
        if [ "$code" != "$status" ]; then
            echo "$way at ${delay} ms: exit status $code, expected $status <- wrong"
            sed 's/^/    /' "$work/sweep/$run.out"
            failed=1
        fi
    done
    echo "$count exits"
    [ "$failed" -eq 0 ]
}

kestrin_check "the Windows build installs its .lib and the kept .def" installs_with_the_def
kestrin_checks_stop_if_failed 57-msvc-host
kestrin_check "clang for x86_64-pc-windows-msvc and lld-link build a host against the .lib, no C runtime" \
    builds_against_the_lib
kestrin_check "llvm-dlltool makes an import library from the .def, and the host links against it" \
    builds_against_a_lib_made_from_the_def
kestrin_checks_stop_if_failed 57-msvc-host
kestrin_check "a fresh wine prefix boots" boots
kestrin_check "the host's session from the installed bin/ prints the Linux sample host's" \
    session_prints_the_linux_session msvc_host
kestrin_check "the host linked against the .def's import library prints the same session" \
    session_prints_the_linux_session msvc_host_def
kestrin_check "the exit sweep: returning from main, ExitProcess during a poll, from the report, from a thread and from a thread during Initial" \
    exit_sweep

kestrin_checks_done 57-msvc-host
