# shellcheck shell=bash
# What every test stage shares; a stage sources this first:
#   source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
# A stage runs under the test command, which builds the main tree, installs
# the packages and sets KESTRIN_ROOT and KESTRIN_MAIN_BUILD; run by hand, it
# stops here and says how to run it.
if [ -z "${KESTRIN_ROOT:-}" ] || [ -z "${KESTRIN_MAIN_BUILD:-}" ]; then
    kestrin_stage_file="$(basename "${BASH_SOURCE[1]:-stage}")"
    echo "$kestrin_stage_file is a stage of the test command: run it as scripts/test.sh ${kestrin_stage_file%%-*}" >&2
    exit 2
fi

# kestrin_require_packages and the main build's package list, for every stage.
source "$KESTRIN_ROOT/scripts/setup-deps.sh"

# The tree, as stages name it.
# shellcheck disable=SC2034 # for the stage
root="$KESTRIN_ROOT"

# `kestrin_stage_work`: makes the stage's scratch folder, $work (in the stage's
# TMPDIR), and removes it when the stage ends; `kestrin_at_stage_end STEP` runs
# STEP (such as kestrin_wine_stop) first. A STEP that fails keeps nothing.
_kestrin_stage_end_steps=()
kestrin_stage_work() {
    work="$(mktemp -d)"
    trap _kestrin_stage_end EXIT
}
kestrin_at_stage_end() {
    _kestrin_stage_end_steps+=("$1")
}
_kestrin_stage_end() {
    local step
    for step in "${_kestrin_stage_end_steps[@]}"; do
        "$step" || true
    done
    rm -rf "$work"
}

# `kestrin_stage_needs_dotnet STAGE WHAT`: on a machine without the .NET SDK
# (dotnet on PATH), says that WHAT does not run here and ends the stage with
# its tally; otherwise sets up the SDK's settings in $work (kestrin_stage_work
# first) and sets $package and $version, the NuGet package's name and version.
kestrin_stage_needs_dotnet() {
    source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
    if ! kestrin_dotnet_available; then
        echo "dotnet (the .NET SDK) is not on PATH: $2 on this machine."
        kestrin_checks_done "$1"
        exit 0
    fi
    kestrin_dotnet_setup "$work"
    # shellcheck disable=SC2034 # for the stage
    package=Dorv.Kestrin.MemberServiceSdk
    version="$(kestrin_dotnet_package_version "$KESTRIN_MAIN_BUILD")"
}

# Named checks for a test stage: `kestrin_check NAME COMMAND...` runs one check
# with its output kept in "$work/last.log" (shown only on failure), and
# `kestrin_checks_done STAGE` prints the tally and fails when a check failed.
# Inside a check errexit is off, so each check chains its steps with &&.
# (No grep -q in a check: under pipefail its early exit could fail the writer.)
kestrin_checks_passed=0
kestrin_checks_failed=0

kestrin_check() {
    local name="$1"
    shift
    if "$@" >"${work:?a stage sets work to its own folder before its first check}/last.log" 2>&1; then
        kestrin_checks_passed=$((kestrin_checks_passed + 1))
        echo "PASS $name"
    else
        kestrin_checks_failed=$((kestrin_checks_failed + 1))
        echo "FAIL $name"
        sed 's/^/    /' "$work/last.log"
    fi
}

kestrin_checks_done() {
    echo "$1: $kestrin_checks_passed passed, $kestrin_checks_failed failed"
    [ "$kestrin_checks_failed" -eq 0 ]
}

# `kestrin_checks_stop_if_failed STAGE`: after a check that later ones need
# (a build), ends the stage with its tally when a check has failed.
kestrin_checks_stop_if_failed() {
    if [ "$kestrin_checks_failed" -ne 0 ]; then
        kestrin_checks_done "$1"
        exit 1
    fi
}

# `kestrin_sanitized_build STAGE BUILD SANITIZERS WHAT`: configures and builds
# the tree with clang in BUILD under KESTRIN_SANITIZE=SANITIZERS, as one check
# named for WHAT; ends the stage when that fails. It needs the main build's
# packages and clang's. The benchmarks, which no
# sanitizer stage runs, are left out.
_kestrin_build_sanitized() {
    cmake -S "$KESTRIN_ROOT" -B "$1" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DKESTRIN_SANITIZE="$2" \
        -DKESTRIN_BENCHMARKS=OFF &&
        cmake --build "$1" -j "$(nproc)"
}

kestrin_sanitized_build() {
    kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
    kestrin_check "build with clang under $4" _kestrin_build_sanitized "$2" "$3"
    kestrin_checks_stop_if_failed "$1"
}
