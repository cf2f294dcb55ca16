# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 23: its variables are the stage's
# Stage 23's judges: what a change of the ABI or of the export table means
# for the version (none, minor or major), and whether the guard lets it pass.

# abidiff OLD NEW, judged by the versioning table: prints the verdict (none,
# minor or major) on its first line, then what changed. abidiff's status bit 8
# marks removed symbols and a new SONAME, while a changed type sets bit 4
# alone, so the report's summary decides.
abi_verdict() {
    local status=0 report removed changed added
    report="$(abidiff --harmless "$1" "$2")" || status=$?
    if [ $((status & 3)) -ne 0 ]; then
        echo "error"
        echo "abidiff failed (status $status): $report"
        return
    fi
    # The summaries of functions, variables and symbols without debug
    # information: "N Removed, N Changed, N Added".
    read -r removed changed added < <(awk '/changes summary:/ {
        for (i = 1; i < NF; i++) {
            if ($(i + 1) ~ /^Removed/) r += $i
            else if ($(i + 1) ~ /^Changed/) c += $i
            else if ($(i + 1) ~ /^Added/) a += $i
        }
    } END {print r + 0, c + 0, a + 0}' <<<"$report")
    if [ "$status" -eq 0 ]; then
        echo "none"
    elif [ $((status & 8)) -ne 0 ] || [ "$removed" -gt 0 ] || [ "$changed" -gt 0 ] ||
        grep -F 'SONAME changed' <<<"$report" >/dev/null; then
        echo "major"
    elif [ "$added" -gt 0 ]; then
        echo "minor"
    else
        # A change that the summary does not name: take it for a major one.
        echo "major"
    fi
    echo "$report"
}

# The same judgement for two lists of exported names (the kept .def, a DLL).
names_verdict() {
    local gone new
    gone="$(comm -23 "$1" "$2")"
    new="$(comm -13 "$1" "$2")"
    if [ -n "$gone" ]; then
        echo "major"
    elif [ -n "$new" ]; then
        echo "minor"
    else
        echo "none"
    fi
    [ -z "$gone" ] || echo "removed or renamed (or now decorated): $(xargs <<<"$gone")"
    [ -z "$new" ] || echo "added: $(xargs <<<"$new")"
}

# Passes on the verdict none (the first line of a verdict's output); says
# otherwise what the verdict means, then what changed.
guard_passes() {
    local verdict
    verdict="$(head -1 <<<"$1")"
    echo "verdict: $verdict"
    case "$verdict" in
    none) return 0 ;;
    major) echo "a change that only a major version may make (README, Versioning):" ;;
    minor) echo "a minor change (a function added) that the kept ABI does not record:" \
        "record it with scripts/abi-baseline.sh in the same commit, and raise the minor version" ;;
    *) echo "the comparison failed:" ;;
    esac
    tail -n +2 <<<"$1"
    return 1
}
