# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 63: its variables are the stage's
# Stage 63's UI timer: its longest gaps with the SDK against the same window
# without SDK calls.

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
