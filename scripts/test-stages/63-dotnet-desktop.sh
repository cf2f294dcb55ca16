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
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages xvfb x11-apps imagemagick fonts-dejavu-core unzip python3
work="$(mktemp -d)"
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
source "$KESTRIN_ROOT/scripts/windows-env.sh"
xvfb_pid=""
finish() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    kestrin_wine_stop
    rm -rf "$work"
}
trap finish EXIT

if ! kestrin_dotnet_available; then
    echo "dotnet (the .NET SDK) is not on PATH: the desktop samples are not run on this machine."
    kestrin_checks_done 63-dotnet-desktop
    exit 0
fi
kestrin_dotnet_setup "$work"
package=Dorv.Kestrin.MemberServiceSdk
version="$(kestrin_dotnet_package_version "$KESTRIN_MAIN_BUILD")"
nupkg="$work/feed/$package.${version%%+*}.nupkg"
frameworks=(winforms wpf)
declare -A exe=([winforms]=KestrinWinFormsSample.exe [wpf]=KestrinWpfSample.exe)
declare -A title=([winforms]="Kestrin member sample (WinForms)" [wpf]="Kestrin member sample (WPF)")
declare -A context=([winforms]=WindowsFormsSynchronizationContext [wpf]=DispatcherSynchronizationContext)
declare -A driver=([winforms]=WinFormsDriver.cs [wpf]=WpfDriver.cs)
images="$KESTRIN_MAIN_BUILD/desktop-images"
windows_prefix=""

builds_windows_prefix() {
    windows_prefix="$(kestrin_windows_prefix | tail -1)" && [ -f "$windows_prefix/bin/DorvKestrinMemberServiceSDK.dll" ]
}
kestrin_check "the Windows build is installed" builds_windows_prefix
kestrin_checks_stop_if_failed 63-dotnet-desktop

packs_samples() {
    local fw file
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" "$windows_prefix/bin" &&
        mkdir -p "$work/unpacked" && (cd "$work/unpacked" && unzip -q "$nupkg") &&
        for fw in "${frameworks[@]}"; do
            for file in "$KESTRIN_ROOT/examples/dotnet-$fw"/*; do
                cmp "$file" "$work/unpacked/samples/dotnet-$fw/$(basename "$file")" || return 1
            done
        done
}
kestrin_check "the package carries both samples under samples/ as the repository has them" packs_samples
kestrin_checks_stop_if_failed 63-dotnet-desktop

# The samples as a user copies them out of the package, with the driver
# beside them; both restore from one package folder (dotnet-env.sh).
publishes() {
    local fw="$1" app="$work/apps/$1"
    mkdir -p "$app/src" &&
        cp "$work/unpacked/samples/dotnet-$fw"/* "$app/src/" &&
        cp "$KESTRIN_ROOT/tests/bindings/dotnet/Desktop/SampleDriver.cs" \
            "$KESTRIN_ROOT/tests/bindings/dotnet/Desktop/${driver[$fw]}" "$app/src/" &&
        (cd "$app/src" && dotnet publish -c Release -r win-x64 --self-contained -p:EnableWindowsTargeting=true \
            -p:KestrinVersion="$version" -o "$app/out") >"$app/publish.log" 2>&1 &&
        [ -f "$app/out/${exe[$fw]}" ] && [ -f "$app/out/DorvKestrinMemberServiceSDK.dll" ] ||
        { cat "$app/publish.log"; return 1; }
}
for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: dotnet publish -r win-x64 --self-contained of the package's sample" publishes "$fw"
done
kestrin_checks_stop_if_failed 63-dotnet-desktop

# One virtual display and one wine prefix for every run. The prefix keeps
# wine's default Windows version and its X11 driver.
# Xvfb picks a free display (-displayfd), started from a subshell so that no
# wait of this shell waits for it.
starts_display() {
    (Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
        echo $! >"$work/xvfb.pid")
    xvfb_pid="$(cat "$work/xvfb.pid")"
    local i
    for i in $(seq 100); do
        [ ! -s "$work/display" ] || break
        sleep 0.1
    done
    [ -s "$work/display" ] && DISPLAY=":$(tr -d '\n' <"$work/display")" && export DISPLAY &&
        xwd -root -silent >/dev/null || { cat "$work/xvfb.log"; return 1; }
}
makes_prefix() {
    local dir="$work/wine"
    mkdir -p "$dir" && export WINEPREFIX="$dir" WINEDEBUG=-all && _kestrin_wine_tools &&
        kestrin_wine_prefixes+=("$dir") && wineserver -p </dev/null >/dev/null 2>&1 && wineboot -i </dev/null >/dev/null 2>&1
}
# The Z: form of a path, as wine shows it, without starting wine.
z_path() {
    printf 'Z:%s\n' "${1//\//\\}"
}
kestrin_check "a virtual display (Xvfb)" starts_display
kestrin_check "a wine prefix at wine's default Windows version" makes_prefix
kestrin_checks_stop_if_failed 63-dotnet-desktop
# See stage 56: an IL-only image needs mscoree left on; the debugger off;
# .NET's double mapping of generated code off under wine 8.
export WINEDLLOVERRIDES="winedbg.exe=d;mshtml=" DOTNET_EnableWriteXorExecute=0

runs="$work/runs"
mkdir -p "$runs"
# run_app FW MODE SCENARIO TAG: runs the sample with the driver in MODE and
# the scenario's JSON; leaves TAG.txt (the driver's lines), TAG.status and
# TAG.end (the time it ended, in ms).
run_app() {
    local fw="$1" tag="$4" status=0
    printf '%s\n' "$3" >"$runs/$tag.json"
    rm -f "$runs/$tag.txt" "$runs/$tag.txt.go"
    (cd "$work/apps/$fw/out" &&
        DORV_STANDIN_SCENARIO="$(z_path "$runs/$tag.json")" KESTRIN_SAMPLE_DRIVE="$2" \
            KESTRIN_SAMPLE_RESULTS="$(z_path "$runs/$tag.txt")" \
            timeout 180 wine "${exe[$fw]}") >"$runs/$tag.out" 2>&1 || status=$?
    date +%s%3N >"$runs/$tag.end"
    echo "$status" >"$runs/$tag.status"
}
# field TAG NAME: the driver's line NAME of run TAG, without its name.
field() {
    sed -n "s/^$2\t//p" "$runs/$1.txt" | head -1
}
show_run() {
    echo "run $1: status $(cat "$runs/$1.status" 2>/dev/null), the driver wrote:"
    cat "$runs/$1.txt" 2>/dev/null
    tail -20 "$runs/$1.out" 2>/dev/null
}

# ---- the main runs, both frameworks at once, each pictured after its login ----
main_scenario='{"login_poll_ms":1}'
mkdir -p "$images"
main_pids=()
for fw in "${frameworks[@]}"; do
    run_app "$fw" main "$main_scenario" "main-$fw" &
    main_pids+=("$!")
done
pictures() {
    local fw="$1" i
    for i in $(seq 900); do
        grep -x shot "$runs/main-$fw.txt" >/dev/null 2>&1 && break
        [ ! -f "$runs/main-$fw.status" ] || break
        sleep 0.1
    done
    grep -x shot "$runs/main-$fw.txt" >/dev/null 2>&1 || { show_run "main-$fw"; return 1; }
    # ImageMagick's own convert, by its path: another one may come first on PATH.
    xwd -silent -name "${title[$fw]}" | /usr/bin/convert xwd:- "png:$images/$fw.png"
    local status=$?
    touch "$runs/main-$fw.txt.go"
    [ "$status" -eq 0 ] && [ -s "$images/$fw.png" ] && echo "picture: $images/$fw.png"
}
for fw in "${frameworks[@]}"; do
    kestrin_check "$fw: a picture of the window after a login" pictures "$fw"
done
wait "${main_pids[@]}" || true

ends_with_zero() {
    grep -x 'done' "$runs/main-$1.txt" && [ "$(cat "$runs/main-$1.status")" = 0 ] || { show_run "main-$1"; return 1; }
}
ui_thread() {
    local fw="$1" expected
    expected="$(printf '200\tcontinued_off_ui\t0\twrong_results\t0\tevents_on_ui\t200\tevents_off_ui\t0')"
    [ "$(field "main-$fw" context)" = "${context[$fw]}" ] && [ "$(field "main-$fw" polls)" = "$expected" ] ||
        { show_run "main-$fw"; return 1; }
    echo "polls: $(field "main-$fw" polls)"
}
# The C interface (the main build's sample host) in the same scenario, with
# the text the window encrypted.
same_as_c() {
    local fw="$1" plain reference
    plain="$(field "main-$fw" plain)" &&
        printf '%s\n' "$main_scenario" >"$work/c-scenario.json" &&
        reference="$(DORV_STANDIN_SCENARIO="$work/c-scenario.json" "$KESTRIN_MAIN_BUILD/examples/sample_host" "$plain" |
            python3 -c '
import json, re, sys
text = sys.stdin.read()
document = text.split("GetMemberInfo:\n")[2].split("\nGetUserMemberID:")[0]
info = json.loads(document)["MemberInfo"]
cipher = re.search(r"^EncryptStringRC4\(.*\): ([0-9A-F]+)$", text, re.M).group(1)
print(info["NickName"], info["Email"], cipher, sep="\t")')" || return 1
    echo "C interface: $reference"
    echo "window:      $(field "main-$fw" nickname)	$(field "main-$fw" email)	$(field "main-$fw" cipher)"
    [ "$reference" = "$(field "main-$fw" nickname)	$(field "main-$fw" email)	$(field "main-$fw" cipher)" ]
}
# The login task completes on the service's thread, so a UI thread blocked on
# it gets the result; LoginCompleted, posted to that thread, runs after.
blocking() {
    local fw="$1"
    echo "Wait(): $(field "main-$fw" wait); .Result: $(field "main-$fw" result); InitialAsync .Result: $(field "main-$fw" initial_result)"
    field "main-$fw" wait | grep -P '^ended\tTrue\tresult\t2\tms\t\d+\tevents_during\t0$' &&
        field "main-$fw" result | grep -P '^result\t2\tms\t\d+\tevents_during\t0$' &&
        field "main-$fw" initial_result | grep -P '^result\tTrue\tms\t\d+$' || { show_run "main-$fw"; return 1; }
}
throwing() {
    local fw="$1" line ticks
    line="$(field "main-$fw" throw)"
    echo "$line"
    ticks="$(awk -F'\t' '{ print $NF }' <<<"$line")"
    grep -P '^failures\t1\ton_ui\tTrue\tmessage\tthrown by a LoginCompleted handler\tresults\t2\t2\tticks_after\t\d+$' \
        <<<"$line" && [ "$ticks" -ge 10 ] || { show_run "main-$fw"; return 1; }
}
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
# gap FW KIND NAME: the number after NAME in the gaps line of KIND-FW.
gap() {
    field "$2-$1" gaps | tr '\t' '\n' | sed -n "/^$3\$/{n;p}"
}
timer_gaps() {
    local fw="$1" what sdk base limit
    show_run "gap-$fw" && show_run "baseline-$fw"
    [ "$(cat "$runs/gap-$fw.status")" = 0 ] && [ "$(cat "$runs/baseline-$fw.status")" = 0 ] || return 1
    [ "$(gap "$fw" gap startup_ms)" -ge 2900 ] || { echo "the start-up was shorter than the scenario's"; return 1; }
    # Twice the plain window's gap and a margin: a UI thread held by the
    # start-up shows 3000 ms, one held by a poll 250 ms.
    for what in startup_gap poll_gap; do
        sdk="$(gap "$fw" gap "$what")" base="$(gap "$fw" baseline "$what")"
        limit=$((2 * base + 60))
        echo "$fw $what: ${sdk} ms with the SDK, ${base} ms without (limit ${limit} ms)"
        [ "$sdk" -le "$limit" ] || return 1
    done
}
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
seed="${KESTRIN_DESKTOP_SEED:-$((RANDOM * 32768 + RANDOM))}"
echo "exit moments: seed $seed (KESTRIN_DESKTOP_SEED=$seed repeats them)"
RANDOM=$((seed % 32768))
exit_scenario='{"login_poll_ms":200}'
# Each its own status: closing gives 0, the others 10..49.
declare -A exit_base=([winforms app]=10 [winforms env]=20 [wpf app]=30 [wpf env]=40)
exit_runs=()
for fw in "${frameworks[@]}"; do
    for how in close app env; do
        for i in $(seq 0 9); do
            status=0
            [ "$how" = close ] || status=$((${exit_base[$fw $how]} + i))
            # 0 to 449 ms after the poll began: before, around and after its 200 ms report.
            exit_runs+=("$fw $how $status $((RANDOM % 450)) exit-$fw-$how-$i")
        done
    done
done
# Three at a time.
exit_pids=()
for spec in "${exit_runs[@]}"; do
    read -r fw how status delay tag <<<"$spec"
    run_app "$fw" "exit:$how:$status:$delay" "$exit_scenario" "$tag" &
    exit_pids+=("$!")
    if [ "${#exit_pids[@]}" -ge 3 ]; then
        wait -n "${exit_pids[@]}" || true
        mapfile -t exit_pids < <(for pid in "${exit_pids[@]}"; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done)
    fi
done
wait "${exit_pids[@]}" || true
exits() {
    local fw="$1" how="$2" spec f h status delay tag acting ended failed=0
    for spec in "${exit_runs[@]}"; do
        read -r f h status delay tag <<<"$spec"
        [ "$f" = "$fw" ] && [ "$h" = "$how" ] || continue
        acting="$(field "$tag" acting)"
        ended="$(cat "$runs/$tag.end")"
        echo "$tag: ${delay} ms after the poll, status $(cat "$runs/$tag.status") (wanted $status)," \
            "ended $((ended - ${acting:-0})) ms after the call"
        if [ -z "$acting" ] || [ "$(cat "$runs/$tag.status")" != "$status" ] || [ $((ended - acting)) -gt 10000 ]; then
            failed=1
            show_run "$tag"
        fi
    done
    [ "$failed" -eq 0 ]
}
declare -A exit_name=([close]="closing the window" [app]="Application.Exit / Shutdown(n)" [env]="Environment.Exit(n)")
for fw in "${frameworks[@]}"; do
    for how in close app env; do
        kestrin_check "$fw: ${exit_name[$how]} while a poll is out ends the process with its status within 10 s, 10 times" \
            exits "$fw" "$how"
    done
done
for fw in "${frameworks[@]}"; do
    longest=0
    for spec in "${exit_runs[@]}"; do
        read -r f _ _ _ tag <<<"$spec"
        [ "$f" = "$fw" ] && acting="$(field "$tag" acting)" && [ -n "$acting" ] || continue
        took=$(($(cat "$runs/$tag.end") - acting))
        [ "$took" -le "$longest" ] || longest="$took"
    done
    echo "$fw: the longest of 30 exits ended ${longest} ms after its call"
done
kestrin_checks_done 63-dotnet-desktop
