#!/usr/bin/env bash
# The .NET binding in the desktop applications of the field, under wine: packs
# the package with the Windows build's DLLs, takes the WinForms and WPF samples
# from its samples/ folder as a user gets them, adds the driver of
# tests/bindings/dotnet/Desktop/ (which clicks the buttons from code and writes
# what it saw), publishes both self-contained for win-x64 and runs them on a
# virtual display in a wine prefix of the stage's own, at wine's default
# Windows version (WinForms needs a call wine's Windows 10 lacks). For each
# framework it checks: 200 awaited polls and their LoginCompleted events on the
# UI thread; the member and the cipher shown equal the C interface's for the
# same scenario; a UI thread blocking on a login task (.Wait(), .Result); a
# throwing LoginCompleted handler; the UI timer's longest gap through a 3 s
# start-up and through polls, against the same window without SDK calls run
# beside it; and closing the window, Application.Exit / Shutdown(n) and
# Environment.Exit(n) while a poll is out, 10 times each at moments drawn from
# a printed seed (KESTRIN_DESKTOP_SEED sets it). The windows' pictures after a
# login go to desktop-images/ of the main build (dotnet/images/ holds a run's).
# A machine without the .NET SDK skips the stage and says so.
# Debian packages: xvfb x11-apps imagemagick fonts-dejavu-core unzip python3
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
# Debian packages: googletest qtbase5-dev-tools dpkg-dev util-linux procps perl
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
unset LD_LIBRARY_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG
kestrin_require_packages xvfb x11-apps imagemagick fonts-dejavu-core unzip python3
source "$KESTRIN_ROOT/scripts/windows-env.sh"
xvfb_pid=""
stop_display() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
kestrin_stage_work
kestrin_at_stage_end stop_display
kestrin_at_stage_end kestrin_wine_stop
kestrin_stage_needs_dotnet 63-dotnet-desktop "the desktop samples are not run"
nupkg="$work/feed/$package.${version%%+*}.nupkg"
frameworks=(winforms wpf)
declare -A exe=([winforms]=KestrinWinFormsSample.exe [wpf]=KestrinWpfSample.exe)
declare -A title=([winforms]="Kestrin member sample (WinForms)" [wpf]="Kestrin member sample (WPF)")
declare -A context=([winforms]=WindowsFormsSynchronizationContext [wpf]=DispatcherSynchronizationContext)
declare -A driver=([winforms]=WinFormsDriver.cs [wpf]=WpfDriver.cs)
images="$KESTRIN_MAIN_BUILD/desktop-images"
windows_prefix=""

# The subjects, each a file of functions: publishing the samples, the runs
# under wine, the main runs, the UI timer, the exits while a poll is out.
source "$KESTRIN_ROOT/scripts/test-stages/63-dotnet-desktop/publish.sh"
source "$KESTRIN_ROOT/scripts/test-stages/63-dotnet-desktop/runs.sh"
source "$KESTRIN_ROOT/scripts/test-stages/63-dotnet-desktop/main-runs.sh"
source "$KESTRIN_ROOT/scripts/test-stages/63-dotnet-desktop/timer-gaps.sh"
source "$KESTRIN_ROOT/scripts/test-stages/63-dotnet-desktop/exits.sh"

kestrin_check "the Windows build is installed" kestrin_windows_installed
kestrin_checks_stop_if_failed 63-dotnet-desktop

kestrin_check "the package carries both samples under samples/ as the repository has them" packs_samples
kestrin_checks_stop_if_failed 63-dotnet-desktop

for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: dotnet publish -r win-x64 --self-contained of the package's sample" publishes "$fw"
done
kestrin_checks_stop_if_failed 63-dotnet-desktop

kestrin_check "a virtual display (Xvfb)" starts_display
kestrin_check "a wine prefix at wine's default Windows version" makes_prefix
kestrin_checks_stop_if_failed 63-dotnet-desktop
# See stage 56: an IL-only image needs mscoree left on; the debugger off;
# .NET's double mapping of generated code off under wine 8.
export WINEDLLOVERRIDES="winedbg.exe=d;mshtml=" DOTNET_EnableWriteXorExecute=0

runs="$work/runs"
mkdir -p "$runs"

# ---- the main runs, both frameworks at once, each pictured after its login ----
main_scenario='{"login_poll_ms":1}'
mkdir -p "$images"
main_pids=()
for fw in "${frameworks[@]}"; do
    run_app "$fw" main "$main_scenario" "main-$fw" &
    main_pids+=("$!")
done
for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: a picture of the window after a login" pictures "$fw"
done
wait "${main_pids[@]}" || true

for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: 200 awaits continue on the UI thread, 200 LoginCompleted run there" ui_thread "$fw"
    kestrin_check "$fw: the member and the cipher shown are the C interface's" same_as_c "$fw"
    kestrin_check "$fw: the UI thread blocking on a login task (.Wait(), .Result) gets its result, no deadlock" \
        blocking "$fw"
    kestrin_check "$fw: a throwing LoginCompleted handler goes to LoginCallbackFailed on the UI thread; the window goes on" \
        throwing "$fw"
    kestrin_check "$fw: closing the window after the run ends the process with status 0" ends_with_zero "$fw"
done

# ---- the UI timer: a 3 s start-up and 12 polls of 250 ms, against the same
# window making no SDK call beside it (one framework at a time: four windows
# on two cores would measure the machine) ----
gap_scenario='{"startup_ms":3000,"login_poll_ms":250}'
for fw in "${frameworks[@]}"; do
    run_app "$fw" gap "$gap_scenario" "gap-$fw" &
    gap_pid=$!
    run_app "$fw" baseline "$gap_scenario" "baseline-$fw" &
    wait "$gap_pid" "$!" || true
done
for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: the UI timer ticks through InitialAsync's 3 s start-up and the polls as without the SDK" \
        timer_gaps "$fw"
done

# The figures, whatever the checks said.
for fw in "${frameworks[@]}"; do
    echo "$fw: $(field "main-$fw" polls | tr '\t' ' '); blocking: $(field "main-$fw" wait | tr '\t' ' ')"
    echo "$fw: with the SDK $(field "gap-$fw" gaps | tr '\t' ' '); without $(field "baseline-$fw" gaps | tr '\t' ' ')"
done

# ---- exits while a poll is out: 10 of each, at moments drawn from the seed ----
exit_scenario='{"login_poll_ms":200}'
plan_exit_runs
run_exit_runs
declare -A exit_name=([close]="closing the window" [app]="Application.Exit / Shutdown(n)" [env]="Environment.Exit(n)")
for fw in "${frameworks[@]}"; do
    for how in close app env; do
        kestrin_check "$fw: ${exit_name[$how]} while a poll is out ends the process with its status within 10 s, 10 times" \
            exits "$fw" "$how"
    done
done
print_longest_exits
kestrin_checks_done 63-dotnet-desktop
