# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 63: its variables are the stage's
# Stage 63's runs: the virtual display, the wine prefix, and running a sample
# with the driver and reading what it wrote.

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
