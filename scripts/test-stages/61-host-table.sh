#!/usr/bin/env bash
# The host table (tests/host-cases/): every column that drivers.json lists
# (a binding's driver, on Linux or under wine) is prepared and runs every case
# of cases.json, each in child processes of its own; then the matrix case ×
# column, each cell passed, failed or marked with the table's reason. A case
# for which a driver printed no line is a failed cell, so no cell is empty.
# The tally line counts cells: passed cells as passed, failed ones as failed
# (marked cells are named in the line before it); a fault of the table itself
# (a repeated id, a mark for no column) counts as a failed cell. KESTRIN_CASE_SEED fixes the
# sweeps' seed; KESTRIN_HOST_TABLE_COLUMNS (names, space-separated) runs some
# columns only.
# Debian packages: python3 gcc g++ coreutils nodejs npm binutils mono-mcs mono-runtime libmono-system-runtime-serialization4.0-cil unzip
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
# Debian packages: googletest qtbase5-dev-tools dpkg-dev util-linux procps perl
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages python3 gcc g++ coreutils
unset KESTRIN_SDK_LIBRARY PYTHONPATH LD_LIBRARY_PATH DORV_STANDIN_SCENARIO DORV_STANDIN_LOG

table_dir="$KESTRIN_ROOT/tests/host-cases"
work="$(mktemp -d)"
wine_ready=0
finish() {
    if [ "$wine_ready" -eq 1 ]; then
        kestrin_wine_stop
    fi
    rm -rf "$work"
}
trap finish EXIT

# One line per column: NAME, WINE (0/1), TIMEOUT, PREPARE, then the command's
# words, tab-separated, with the placeholders replaced.
columns() {
    python3 - "$table_dir/drivers.json" "$KESTRIN_ROOT" "$KESTRIN_MAIN_BUILD" "$work" <<'PY'
import json, os, sys
path, root, build, work = sys.argv[1:]
chosen = os.environ.get("KESTRIN_HOST_TABLE_COLUMNS", "").split()
with open(path, encoding="utf-8") as listing:
    for column in json.load(listing)["columns"]:
        name = column["column"]
        if chosen and name not in chosen:
            continue
        folder = os.path.join(work, "columns", name)
        words = [w.replace("{root}", root).replace("{build}", build).replace("{work}", folder)
                 for w in column["command"]]
        print("\t".join([name, "1" if column.get("wine") else "0",
                         str(column.get("timeout_s", 1800)), column.get("prepare", "")] + words))
PY
}

# `run_column NAME WINE TIMEOUT PREPARE COMMAND...`: prepares the column and
# runs its driver over the whole table into $work/results/NAME.out; a
# preparation that fails leaves NAME.prepare-failed with its output.
run_column() {
    local name="$1" wine="$2" timeout_s="$3" prepare="$4"
    shift 4
    local folder="$work/columns/$name" out="$work/results/$name.out" status=0
    mkdir -p "$folder" "$work/results"
    if [ "$wine" = 1 ] && [ "$wine_ready" -eq 0 ]; then
        # shellcheck source=scripts/windows-env.sh
        source "$KESTRIN_ROOT/scripts/windows-env.sh"
        kestrin_wine_prefix "$work/wine" >"$work/results/wine-prefix.log" 2>&1 || {
            cp "$work/results/wine-prefix.log" "$work/results/$name.prepare-failed"
            return 0
        }
        wine_ready=1
    fi
    if [ -n "$prepare" ] &&
        ! (cd "$KESTRIN_ROOT" && bash "$prepare" "$folder") >"$work/results/$name.prepare.log" 2>&1; then
        mv "$work/results/$name.prepare.log" "$work/results/$name.prepare-failed"
        return 0
    fi
    (
        if [ -f "$folder/env" ]; then
            while IFS= read -r line; do
                [ -n "$line" ] && export "${line?}"
            done <"$folder/env"
        fi
        cd "$work"
        timeout --kill-after=10 "$timeout_s" "$@" --column "$name" "$table_dir/cases.json"
    ) >"$out" 2>"$work/results/$name.err" || status=$?
    echo "$status" >"$work/results/$name.status"
}

names=()
while IFS=$'\t' read -r -a column; do
    names+=("${column[0]}")
    echo "column ${column[0]}: preparing and running"
    run_column "${column[@]}"
done < <(columns)

# The matrix, the reasons, the failures' details and the tally.
python3 - "$table_dir/cases.json" "$table_dir/drivers.json" "$work/results" "${names[@]}" <<'PY'
import json, os, sys

table_path, drivers_path, results, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with open(table_path, encoding="utf-8") as table:
    table_cases = json.load(table)["cases"]
cases = [case["id"] for case in table_cases]

# The table's own faults, each one failed cell: a repeated id (one line
# would stand for two cases), or a mark or replacement for a name that is
# no column and no binding (it would never apply).
with open(drivers_path, encoding="utf-8") as listing:
    listed = json.load(listing)["columns"]
known = {c["column"] for c in listed} | {c["binding"] for c in listed} | {
    "c", "cpp", "python", "node", "dotnet"}
table_faults = [f"case {i} comes {cases.count(i)} times" for i in sorted(set(cases))
                if cases.count(i) > 1]

def by_names(case, where, mapping):
    for name in (mapping or {}):
        if name not in known:
            table_faults.append(f"case {case['id']}: {where} names {name!r}, no column or binding")

for case in table_cases:
    by_names(case, "marks", case.get("marks"))
    by_names(case, "expect_by", case.get("expect_by"))
    for step in case.get("steps", []) + [s for h in (case.get("handlers") or {}).values() for s in h]:
        by_names(case, "a step's expect_by", step.get("expect_by"))

cells = {}  # (case, column) -> (state, reason)
notes = []
for name in names:
    failed_prep = os.path.join(results, name + ".prepare-failed")
    if os.path.exists(failed_prep):
        with open(failed_prep, encoding="utf-8", errors="replace") as log:
            notes.append(f"column {name}: driver not prepared:\n" + "".join(
                "    " + line for line in log.readlines()[-40:]))
        for case in cases:
            cells[case, name] = ("failed", "driver not prepared")
        continue
    lines = {}
    with open(os.path.join(results, name + ".out"), encoding="utf-8", errors="replace") as out:
        for line in out:
            line = line.rstrip("\r\n")
            if line.startswith("CASE ") and ": " in line:
                case, _, rest = line[5:].partition(": ")
                lines[case] = rest
            elif line.startswith("host-table driver "):
                notes.append(line)
    with open(os.path.join(results, name + ".status"), encoding="utf-8") as status:
        code = status.read().strip()
    if code not in ("0", "1"):
        with open(os.path.join(results, name + ".err"), encoding="utf-8", errors="replace") as err:
            tail = err.readlines()[-20:]
        notes.append(f"column {name}: the driver ended with status {code}:\n"
                     + "".join("    " + line for line in tail))
    for case in cases:
        rest = lines.get(case)
        if rest is None:
            cells[case, name] = ("failed", "no line from the driver")
        elif rest.startswith("passed"):
            cells[case, name] = ("passed", rest[len("passed"):].strip(" ()"))
        elif rest.startswith("marked"):
            cells[case, name] = ("marked", rest[len("marked"):].strip())
        else:
            cells[case, name] = ("failed", rest[len("failed"):].strip())

reasons = []
def shown(state, reason):
    if state == "passed":
        return "passed"
    if state == "failed":
        return "FAILED"
    if reason not in reasons:
        reasons.append(reason)
    return f"marked({reasons.index(reason) + 1})"

width = max([len(case) for case in cases] + [4])
widths = [max(len(name), 10) for name in names]
print("host table: case x column")
print("  " + "case".ljust(width) + "  " + "  ".join(n.ljust(w) for n, w in zip(names, widths)))
for case in cases:
    print("  " + case.ljust(width) + "  " + "  ".join(
        shown(*cells[case, name]).ljust(w) for name, w in zip(names, widths)))
for number, reason in enumerate(reasons, 1):
    print(f"  ({number}) {reason}")
for note in notes:
    print(note)
for case in cases:
    for name in names:
        state, reason = cells[case, name]
        if state == "failed":
            print(f"FAILED {case} x {name}: {reason}")
for fault in table_faults:
    print(f"FAILED table: {fault}")
count = {state: sum(1 for cell in cells.values() if cell[0] == state)
         for state in ("passed", "failed", "marked")}
count["failed"] += len(table_faults)
print(f"cells: {count['passed']} passed, {count['failed']} failed, {count['marked']} marked")
print(f"61-host-table: {count['passed']} passed, {count['failed']} failed")
sys.exit(1 if count["failed"] or not names else 0)
PY
