# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 70: its variables are the stage's
# Stage 70's set-ups, sourced by it once the blocks are listed: what the
# samples run against, each made once, as one check each; a set-up that fails
# leaves its actions' blocks "not run". Reads the stage's $work, $home,
# $prefix and the manifest; sets ready[ACTION].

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

