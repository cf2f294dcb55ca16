#!/usr/bin/env bash
# Every fenced sample of the pages, run from the page as a new user would:
#   c, cpp      built with CMake (find_package) and with pkg-config against
#               the main build's install, stand-in beside it, and run
#   c windows   built with MinGW against the Windows install, run under wine
#               from C:\app\ with bin/ beside it and in C:\app\sdk\bin\
#   python      in a fresh venv with the wheel
#   js, ts      in a fresh npm project with the tarball (ts: tsc --strict)
#   csharp      as Program.cs of a `dotnet new console` host given the
#               package with `dotnet add package` from a folder feed
#   sh          bash -e in a scratch copy of the source tree whose build/ is
#               the main build (build-windows/ the Windows build), HOME a
#               folder of its own holding the install in ~/kestrin; a page's
#               shell blocks share that copy, in page order
#   LANG fragment=PATH   an excerpt: its lines must appear in PATH, in order
#   sh no-run, text, json   listed, not run (json must parse)
# The list of every block comes first; each block is then one named check.
# KESTRIN_SAMPLE_PAGES="node/README.md docs/c-hosts.md" runs those pages alone.
# Debian packages: cmake make gcc g++ pkg-config qtbase5-dev binutils python3 python3-venv
# Debian packages: python3-pip python3-setuptools python3-wheel binutils-mingw-w64-x86-64
# Debian packages: g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest
# Debian packages: qtbase5-dev-tools dpkg-dev util-linux git
# Debian packages: libbenchmark-dev libicu-dev libssl-dev nodejs npm perl procps
# The pages run scripts/bench-compare.sh, which needs these too:
# Debian packages: libgtest-dev libbenchmark-dev libicu-dev libssl-dev valgrind python3-matplotlib
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH KESTRIN_SDK_LIBRARY DORV_STANDIN_SCENARIO DORV_STANDIN_LOG PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

work="$(mktemp -d)"
windows_env=false
finish() {
    if "$windows_env"; then kestrin_wine_stop; fi
    rm -rf "$work"
}
trap finish EXIT

# KESTRIN_SAMPLE_PAGES (paths from the tree's top, space-separated) narrows
# the run to some pages while one is being written.
if [ -n "${KESTRIN_SAMPLE_PAGES:-}" ]; then
    read -r -a pages <<<"$KESTRIN_SAMPLE_PAGES"
else
    pages=(README.md)
    for page in "$KESTRIN_ROOT"/docs/*.md; do pages+=("docs/$(basename "$page")"); done
    pages+=(python/README.md node/README.md dotnet/README.md)
fi
reader_tests() {
    (cd "$KESTRIN_ROOT/tests/pages" && python3 -m unittest test_page_blocks)
}
kestrin_check "the page reader finds blocks, their actions and fragments as meant" reader_tests
kestrin_checks_stop_if_failed 70-page-samples

blocks="$work/blocks"
python3 "$KESTRIN_ROOT/tests/pages/page_blocks.py" extract "$KESTRIN_ROOT" "$blocks" "${pages[@]}" \
    >"$work/manifest.tsv"

echo "The pages' fenced blocks (page:line, info string: what the stage does):"
while IFS=$'\t' read -r _ where info action detail; do
    printf '  %-26s %-40s %s\n' "$where" "$info" "$action: $detail"
done <"$work/manifest.tsv"

has_action() { cut -f4 "$work/manifest.tsv" | grep -qx "$1"; }
# The shell blocks that name the Windows build.
sh_needs_windows() {
    local n
    while read -r n; do
        grep -q 'build-windows' "$blocks/$n.sh" && return 0
    done < <(awk -F'\t' '$4 == "sh" {print $1}' "$work/manifest.tsv")
    return 1
}

home="$work/home"
prefix="$home/kestrin"
mkdir -p "$home"
# npm keeps the user's settings under the scratch HOME of the shell blocks.
export npm_config_cache="$work/npm-cache" npm_config_update_notifier=false npm_config_fund=false
[ ! -f "$HOME/.npmrc" ] || export npm_config_userconfig="$HOME/.npmrc"

# Prints a command, then runs it: a failing check shows what it ran.
run() {
    echo "+ $*" >&2
    "$@"
}

# What the samples run against, each made once (one check each), then the
# runners, one a kind of block.
source "$KESTRIN_ROOT/scripts/test-stages/70-page-samples/setups.sh"
source "$KESTRIN_ROOT/scripts/test-stages/70-page-samples/runners.sh"

# sample NAME COMMAND...: one block's check, its exit status named when it
# fails, its outcome and time kept for the table at the end.
declare -A outcome=()
sample() {
    local name="$1" failed="$kestrin_checks_failed" started="$SECONDS"
    shift
    kestrin_check "$name" with_status "$@"
    outcome[$n]="$([ "$kestrin_checks_failed" -eq "$failed" ] && echo PASS || echo FAIL) $((SECONDS - started)) s"
}
with_status() {
    local status=0
    "$@" || status=$?
    [ "$status" -eq 0 ] || echo "(exit status $status)"
    return "$status"
}

while IFS=$'\t' read -r n where info action detail; do
    file="$(ls "$blocks/$n".*)"
    page="${where%:*}"
    case "$action" in
    listed | no-run | error) ;;
    *)
        if [ -z "${ready[$action]:-}" ]; then
            sample "$where $info: not run" refused "what $action samples need was not set up (above)"
            continue
        fi
        ;;
    esac
    case "$action" in
    c | cpp) sample "$where $info: built against the install, run" run_native "$n" "$file" "$action" ;;
    c-windows | cpp-windows)
        sample "$where $info: built with MinGW, run under wine" run_windows "$n" "$file" "${action%-windows}" ;;
    python) sample "$where $info: run in the venv" run_python "$n" "$file" ;;
    js) sample "$where $info: run in the npm project" run_js "$n" "$file" ;;
    ts) sample "$where $info: tsc --strict, run in the npm project" run_ts "$n" "$file" ;;
    csharp) sample "$where $info: Program.cs of the dotnet host, run" run_csharp "$n" "$file" ;;
    sh) sample "$where $info: run in a scratch copy of the tree" run_sh "$n" "$file" "$page" ;;
    fragment)
        sample "$where $info: its lines are in $detail" \
            python3 "$KESTRIN_ROOT/tests/pages/page_blocks.py" fragment "$KESTRIN_ROOT" "$detail" "$file" ;;
    listed | no-run) ;;
    *) sample "$where $info: refused" refused "$where: $detail" ;;
    esac
done <"$work/manifest.tsv"

echo "What became of each block:"
while IFS=$'\t' read -r n where info action _; do
    printf '  %-26s %-40s %-10s %s\n' "$where" "$info" "$action" "${outcome[$n]:-not run}"
done <"$work/manifest.tsv"
kestrin_checks_done 70-page-samples
