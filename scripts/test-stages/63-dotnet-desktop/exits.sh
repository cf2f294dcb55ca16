# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 63: its variables are the stage's
# Stage 63's exits while a poll is out: 10 of each way for each framework, at
# moments drawn from a printed seed (KESTRIN_DESKTOP_SEED sets it).

# exit_runs: "FW HOW STATUS DELAY TAG" for each run. Each its own status:
# closing gives 0, the others 10..49.
plan_exit_runs() {
    local fw how i status
    seed="${KESTRIN_DESKTOP_SEED:-$((RANDOM * 32768 + RANDOM))}"
    echo "exit moments: seed $seed (KESTRIN_DESKTOP_SEED=$seed repeats them)"
    RANDOM=$((seed % 32768))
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
}
# Every run of exit_runs, three at a time.
run_exit_runs() {
    local spec fw how status delay tag pid exit_pids=()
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
}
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
# The longest time from an exit's call to the process's end, for each framework.
print_longest_exits() {
    local fw longest spec f tag acting took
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
}
