#!/usr/bin/env bash
# The test command installs what the stages' "# Debian packages:" lines
# declare, and nothing else: every stage's lines must name what it and the
# scripts it sources or runs ask kestrin_require_packages for. A small tree
# with both kinds of fault shows that the check finds them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$root/scripts/bench-packages.sh"
kestrin_stage_work

# The static check of the "# Debian packages:" lines.
# The scripts FILE sources or runs, by their repository path, one a line.
referenced_scripts() {
    local base="$1" file="$2" path
    grep -v '^[[:space:]]*#' "$file" | grep -oE '(scripts|tests)/[A-Za-z0-9_./-]+\.sh' | sort -u |
        while read -r path; do
            [ -f "$base/$path" ] && [ "$base/$path" != "$file" ] && echo "$base/$path"
        done
}
# FILE and every script it reaches that way.
script_closure() {
    local base="$1" queue=("$2") seen=" " file next
    while [ ${#queue[@]} -gt 0 ]; do
        file="${queue[0]}"
        queue=("${queue[@]:1}")
        case "$seen" in *" $file "*) continue ;; esac
        seen+="$file "
        echo "$file"
        while read -r next; do queue+=("$next"); done < <(referenced_scripts "$base" "$file")
    done
}
# The packages FILE's kestrin_require_packages calls name, one a line; the
# arrays of scripts/setup-deps.sh and scripts/bench-packages.sh are expanded.
required_packages() {
    local word name
    awk '/^[[:space:]]*#/ { next }
         { line = line $0 }
         /\\$/ { sub(/\\$/, "", line); next }
         { print line; line = "" }' "$1" |
        grep -oE 'kestrin_require_packages[[:space:]]+[^;&|)]*' |
        sed -E 's/^kestrin_require_packages[[:space:]]+//' | tr -s ' \t' '\n' | sed '/^$/d' |
        while read -r word; do
            if [[ "$word" =~ ^\"?\$\{([A-Z_]+)\[@\]\}\"?$ ]]; then
                name="${BASH_REMATCH[1]}[@]"
                printf '%s\n' "${!name}"
            else
                echo "${word//\"/}"
            fi
        done | sort -u
}
# package_line_faults BASE STAGE...: one line per package that a script calls
# for without declaring it, or that a stage needs through a script it sources
# or runs without declaring it.
package_line_faults() {
    local base="$1" stage file pkg
    shift
    for stage in "$@"; do
        while read -r file; do
            comm -23 <(required_packages "$file") <(kestrin_declared_packages "$file") |
                while read -r pkg; do
                    echo "${file#"$base"/} asks for $pkg, which its \"# Debian packages:\" lines do not declare"
                done
            [ "$file" = "$stage" ] && continue
            comm -23 <(kestrin_declared_packages "$file") <(kestrin_declared_packages "$stage") |
                while read -r pkg; do
                    echo "${stage#"$base"/} needs $pkg through ${file#"$base"/} and does not declare it"
                done
        done < <(script_closure "$base" "$stage")
    done | sort -u
}

# This stage and the test command's (25) are left out: their fixtures and
# fakes name packages and stages they do not need.
every_stage_declares_its_packages() {
    local faults stage stages=("$root/scripts/sample.sh")
    for stage in "$root"/scripts/test-stages/*.sh; do
        [ "$stage" -ef "${BASH_SOURCE[0]}" ] || [ "$stage" -ef "$root/scripts/test-stages/25-test-command.sh" ] ||
            stages+=("$stage")
    done
    faults="$(package_line_faults "$root" "${stages[@]}")"
    [ -z "$faults" ] || { echo "$faults"; return 1; }
}
kestrin_check "every stage declares the packages it and the scripts it sources or runs ask for" \
    every_stage_declares_its_packages

# A small tree with both faults: the stage asks for valgrind (on a continued
# line) without declaring it, and its helper declares gcovr, which the stage
# does not.
finds_undeclared_packages() {
    local base="$work/fixture" faults
    mkdir -p "$base/scripts/test-stages"
    cat >"$base/scripts/helper.sh" <<'HELPER'
# Debian packages: gcovr
kestrin_require_packages gcovr
HELPER
    cat >"$base/scripts/test-stages/99-fixture.sh" <<'STAGE'
# Debian packages: cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils python3
source "$root/scripts/helper.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" \
    valgrind
# kestrin_require_packages in a comment: strace
STAGE
    faults="$(package_line_faults "$base" "$base/scripts/test-stages/99-fixture.sh")"
    echo "$faults"
    [ "$faults" = "scripts/test-stages/99-fixture.sh asks for valgrind, which its \"# Debian packages:\" lines do not declare
scripts/test-stages/99-fixture.sh needs gcovr through scripts/helper.sh and does not declare it" ]
}
kestrin_check "the package check finds a package asked for and not declared" finds_undeclared_packages

kestrin_checks_done 27-package-lines
