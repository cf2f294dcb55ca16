# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 63: its variables are the stage's
# Stage 63's main runs: the picture after a login, the awaits and events on
# the UI thread, the C interface's member and cipher, a UI thread blocking on
# a login task, a throwing handler, the status at the end.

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
