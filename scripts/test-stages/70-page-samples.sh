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

# ---- what the samples run against, each made once ----

# The set-ups that worked, by the action that needs them.
declare -A ready=([c]=1 [cpp]=1 [sh]=1 [fragment]=1)
setup_check() { # ACTIONS NAME COMMAND...: a check that, when it passes, readies ACTIONS
    local actions="$1" failed="$kestrin_checks_failed" action
    shift
    kestrin_check "$@"
    if [ "$kestrin_checks_failed" -eq "$failed" ]; then
        for action in $actions; do ready[$action]=1; done
    fi
}

installs() {
    run cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$prefix" >/dev/null
}
kestrin_check "the main build installs into ~/kestrin" installs
kestrin_checks_stop_if_failed 70-page-samples

if has_action python; then
    venv="$work/venv"
    python_setup() {
        local wheel
        wheel="$(run "$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")" &&
            run /usr/bin/python3 -m venv "$venv" && run "$venv/bin/pip" install --no-index -q "$wheel"
    }
    setup_check python "python: the wheel in a fresh venv" python_setup
fi

if has_action js || has_action ts; then
    project="$work/npm-project"
    node_setup() {
        local tarball dev
        dev() { node -p "require('$KESTRIN_ROOT/node/package.json').devDependencies['$1']"; }
        tarball="$(run "$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")" &&
            mkdir -p "$project" && (cd "$project" && npm init -y >/dev/null &&
            run npm install --no-audit --loglevel=error "$tarball" \
                "typescript@$(dev typescript)" "@types/node@$(dev @types/node)")
    }
    setup_check "js ts" "node: the tarball in a fresh npm project, with typescript" node_setup
fi

dotnet_ready=false
if has_action csharp || has_action sh; then
    source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
    if kestrin_dotnet_available; then
        kestrin_dotnet_setup "$work"
        dotnet_ready=true
    fi
fi
if has_action csharp; then
    dotnet_project="$work/dotnet/PageHost"
    dotnet_setup() {
        "$dotnet_ready" || { echo "dotnet (the .NET SDK) is not on PATH"; return 1; }
        run "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" >/dev/null &&
            mkdir -p "$work/dotnet" &&
            (cd "$work/dotnet" && run dotnet new console --name PageHost --framework net10.0 >/dev/null) &&
            (cd "$dotnet_project" &&
                run dotnet add package Dorv.Kestrin.MemberServiceSdk --prerelease --source "$work/feed")
    }
    setup_check csharp "csharp: dotnet new console, dotnet add package from a folder feed" dotnet_setup
fi

windows_prefix=""
if has_action c-windows || has_action cpp-windows || sh_needs_windows; then
    source "$KESTRIN_ROOT/scripts/windows-env.sh"
    windows_env=true
    windows_setup() {
        windows_prefix="$(kestrin_windows_prefix)" &&
            if has_action c-windows || has_action cpp-windows; then
                kestrin_wine_prefix "$work/wine"
            fi
    }
    setup_check "c-windows cpp-windows" "windows: the Windows build installed, a fresh wine prefix" windows_setup
fi

# ---- the runners: each gets the block's number and file ----

refused() {
    echo "$1"
    return 1
}

# A host as the user's own process runs it: only HOME and PATH set.
user_env() {
    env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8 "$@"
}

run_native() { # NUMBER FILE c|cpp
    local dir="$work/native/$1" language="$3" source compiler standard
    if [ "$language" = c ]; then
        source=host.c compiler=cc standard="C_STANDARD 11"
    else
        source=host.cpp compiler=c++ standard="CXX_STANDARD 17"
    fi
    mkdir -p "$dir" && cp "$2" "$dir/$source" || return 1
    cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(page_sample LANGUAGES ${language^^})
find_package(DorvKestrinMemberServiceSDK CONFIG REQUIRED)
add_executable(host $source)
set_target_properties(host PROPERTIES $standard)
target_compile_options(host PRIVATE -Wall -Wextra -Werror)
target_link_libraries(host PRIVATE Dorv::KestrinMemberServiceSDK)
CMAKE
    [ "$language" = c ] || sed -i 's/LANGUAGES CPP/LANGUAGES CXX/' "$dir/CMakeLists.txt"
    # shellcheck disable=SC2046 # pkg-config's flags are words
    run cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
        run cmake --build "$dir/build" >/dev/null &&
        echo "+ (CMake host)" && (cd "$dir" && user_env timeout 120 build/host) &&
        run "$compiler" -Wall -Wextra -Werror -o "$dir/host-pkg-config" "$dir/$source" \
            $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs DorvKestrinMemberServiceSDK) \
            -Wl,-rpath,"$prefix/lib" &&
        echo "+ (pkg-config host)" && (cd "$dir" && user_env timeout 120 ./host-pkg-config)
}

run_windows() { # NUMBER FILE c|cpp
    local app="$WINEPREFIX/drive_c/app" compiler="${kestrin_windows_triple}-gcc-posix" exe
    [ "$3" = c ] || compiler="${kestrin_windows_triple}-g++-posix"
    exe="sample$1.exe"
    rm -rf "$app" && mkdir -p "$app/sdk" && cp -r "$windows_prefix/bin" "$app/sdk/bin" &&
        cp "$windows_prefix"/bin/*.dll "$app/" &&
        run "$compiler" -Wall -Wextra -Werror -I"$windows_prefix/include" -o "$app/$exe" "$2" \
            "$windows_prefix/lib/DorvKestrinMemberServiceSDK.lib" &&
        printf '+ (cd C:\\app && wine %s)\n' "$exe" && (cd "$app" && timeout 300 wine "$exe" >"$work/wine-$1.out")
    local status=$?
    tr -d '\r' <"$work/wine-$1.out" 2>/dev/null
    return "$status"
}

run_python() {
    local dir="$work/python/$1"
    mkdir -p "$dir" && cp "$2" "$dir/sample.py" &&
        echo "+ venv/bin/python sample.py" && (cd "$dir" && user_env timeout 120 "$venv/bin/python" sample.py)
}

run_js() {
    cp "$2" "$project/sample$1.js" &&
        echo "+ node sample$1.js" && (cd "$project" && user_env timeout 120 node "sample$1.js")
}

run_ts() {
    cp "$2" "$project/sample$1.ts" &&
        (cd "$project" &&
            run npx --no-install tsc --strict --module node16 --moduleResolution node16 --target es2022 \
                --types node --outDir "out$1" "sample$1.ts" &&
            echo "+ node out$1/sample$1.js" && user_env timeout 120 node "out$1/sample$1.js")
}

run_csharp() {
    local log="$work/dotnet/build$1.log"
    cp "$2" "$dotnet_project/Program.cs" &&
        (cd "$dotnet_project" && run dotnet build -c Release -o "$work/dotnet/out$1" >"$log" 2>&1) ||
        { grep -e ' error ' -e ' warning CS' "$log" | sort -u || tail -20 "$log"; return 1; }
        echo "+ dotnet PageHost.dll" && (cd "$work/dotnet" && timeout 120 dotnet "out$1/PageHost.dll")
}

# A scratch copy of the source tree per page (the files git knows, edits included).
scratch_for() {
    local copy="$work/pages/${1//\//_}"
    cd "$KESTRIN_ROOT" || return 1
    if [ ! -d "$copy" ]; then
        { git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
            find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0'; } |
            python3 -c 'import os, shutil, sys
work = os.path.realpath(sys.argv[2]) + os.sep  # never the stage'"'"'s own files
for name in sys.stdin.read().split("\0"):
    if name and os.path.isfile(name) and not os.path.realpath(name).startswith(work):
        os.makedirs(os.path.join(sys.argv[1], os.path.dirname(name)), exist_ok=True)
        shutil.copy2(name, os.path.join(sys.argv[1], name))' "$copy" "$work" &&
            ln -s "$KESTRIN_MAIN_BUILD" "$copy/build" || return 1
        [ -z "$windows_prefix" ] || ln -s "$KESTRIN_WINDOWS_BUILD_DIR" "$copy/build-windows"
    fi
    echo "$copy"
}

run_sh() { # NUMBER FILE PAGE
    local copy
    copy="$(scratch_for "$3")" &&
        (cd "$copy" && HOME="$home" timeout 900 bash -e -o pipefail -x "$2")
}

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
