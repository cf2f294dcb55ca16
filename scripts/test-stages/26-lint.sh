#!/usr/bin/env bash
# The tree's declared style, over whatever the tree holds now (tracked files
# and new ones git does not ignore): clang-format (.clang-format) over the C and
# C++ sources, shellcheck (.shellcheckrc) over every shell script, pyflakes
# over the Python, tsc --noEmit --strict over the TypeScript declarations, and
# the pages and comments kept from naming what goes stale (scripts/drift-check.py).
# Debian packages: clang-format-14 shellcheck pyflakes3 python3 git nodejs npm
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
kestrin_require_packages clang-format-14 shellcheck pyflakes3 python3 git
# A machine that already has node and npm keeps them (Debian's npm package
# would not go with another packaging of node).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    kestrin_require_packages nodejs npm
fi

kestrin_stage_work
cd "$root"

# The files of the tree, one a line, as paths from the root.
git ls-files -z --cached --others --exclude-standard | tr '\0' '\n' |
    while IFS= read -r file; do [ -f "$file" ] && printf '%s\n' "$file"; done >"$work/files"

files_ending() { # PATTERN...: the tree's files whose names match
    local pattern
    while IFS= read -r file; do
        for pattern in "$@"; do
            # shellcheck disable=SC2254 # the pattern is a glob on purpose
            case "$file" in $pattern) printf '%s\n' "$file" && break ;; esac
        done
    done <"$work/files"
}

# Shell scripts: by their ending, or by a shell on their first line.
shell_scripts() {
    local file line
    while IFS= read -r file; do
        case "$file" in
        *.sh | *.bash) printf '%s\n' "$file" ;;
        *.*) ;;
        *)
            IFS= read -r line <"$file" || true
            case "$line" in '#!'*/sh | '#!'*/bash | '#!'*' sh' | '#!'*' bash') printf '%s\n' "$file" ;; esac
            ;;
        esac
    done <"$work/files"
}

files_ending '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' >"$work/c-sources"
shell_scripts >"$work/shell-scripts"
files_ending '*.py' >"$work/python"
files_ending '*.d.ts' >"$work/declarations"

# Each linter over its list; an empty list is itself a fault (the lister broke).
lint_each() { # LIST COMMAND...
    local list="$1"
    shift
    [ -s "$list" ] || { echo "no files found for $*"; return 1; }
    echo "$(wc -l <"$list") files"
    xargs -d '\n' "$@" <"$list"
}

kestrin_check "clang-format-14: the C and C++ sources keep .clang-format" \
    lint_each "$work/c-sources" clang-format-14 --dry-run -Werror
kestrin_check "shellcheck: every shell script, with .shellcheckrc" \
    lint_each "$work/shell-scripts" shellcheck
kestrin_check "pyflakes3: the Python" lint_each "$work/python" pyflakes3

# tsc as the Node stage has it: the binding's pinned development versions, in
# an npm project of their own.
typescript_declarations() {
    local project="$work/tsc" version
    mkdir -p "$project" && (cd "$project" && npm init -y >/dev/null) || return 1
    dev_version() { node -p "require('$root/node/package.json').devDependencies['$1']"; }
    version="$(dev_version typescript)" && [ "$version" != undefined ] || return 1
    (cd "$project" && npm install --no-fund --no-audit --loglevel=error \
        "typescript@$version" "@types/node@$(dev_version @types/node)") || return 1
    [ -s "$work/declarations" ] || { echo "no TypeScript declarations found"; return 1; }
    sed "s|^|$root/|" "$work/declarations" >"$work/declarations-whole"
    (cd "$project" && xargs -d '\n' npx --no-install tsc --noEmit --strict --module node16 \
        --moduleResolution node16 --target es2022 --types node <"$work/declarations-whole")
}
kestrin_check "tsc --noEmit --strict: the TypeScript declarations" typescript_declarations

drift_check_finds_each_kind() {
    (cd "$root/tests/pages" && python3 -B -m unittest test_drift_check)
}
kestrin_check "the drift check finds each kind of drift in a small tree" drift_check_finds_each_kind
kestrin_check "no page names a package file's version, no comment quotes a measured figure" \
    python3 "$root/scripts/drift-check.py" "$root"

kestrin_checks_done 26-lint
