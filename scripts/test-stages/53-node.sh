#!/usr/bin/env bash
# The Node binding as a user gets it: the npm package packed from the main
# build (scripts/node-package.sh), installed from its tarball into a fresh npm
# project, and used from there with no setting: the sample session, the load
# failure's message, a TypeScript host under tsc --strict, the binding's tests
# (npm test) against the installed package, the exit sweep, the package packed
# into an Electron app's asar archive, and one round of the host bench as a
# smoke test (it times nothing).
# Debian packages: nodejs npm binutils binutils-mingw-w64-x86-64
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
# A machine that already has node and npm keeps them (Debian's npm package
# would not go with another packaging of node).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    kestrin_require_packages nodejs npm
fi
kestrin_require_packages binutils

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Nothing of the build tree or of the setting reaches the user's side.
unset KESTRIN_SDK_LIBRARY LD_LIBRARY_PATH DORV_STANDIN_SCENARIO DORV_STANDIN_LOG

tarball="$("$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")"
dev_version() {
    node -p "require('$KESTRIN_ROOT/node/package.json').devDependencies['$1']"
}
project="$work/project"
mkdir "$project"
# koffi's package carries its prebuilt native module; no build step runs.
# @electron/asar packs the Electron check's archive (its 3.x line runs on Node 20).
asar_version=3.4.1
(cd "$project" && npm init -y >/dev/null &&
    npm install --no-fund --no-audit --loglevel=error "$tarball" \
        "typescript@$(dev_version typescript)" "@types/node@$(dev_version @types/node)" \
        "@electron/asar@$asar_version")
installed="$project/node_modules/kestrin-member-service"
platform="$(node -p 'process.platform + "-" + process.arch')"

source "$KESTRIN_ROOT/tests/bindings/node/package_contents.sh"
package_contents() {
    kestrin_node_package_contents "$tarball" "$platform" &&
        node -e "const p = require('$installed/package.json');
                 if (p.private || p.license !== 'SEE LICENSE IN LICENSE') process.exit(1)"
}
kestrin_check "the tarball holds the binding, its declarations, its page, its terms and the native libraries" \
    package_contents

sample_session() {
    (cd "$project" && node node_modules/kestrin-member-service/example_session.js) >"$work/example.out" &&
        grep '^login result 2, Success, ' "$work/example.out"
}
kestrin_check "the sample session runs from the installed package with no setting" sample_session

# As on a platform the package has no prebuilt copy for.
load_failure() {
    mv "$installed/prebuilds" "$work/prebuilds-aside" &&
        ! (cd "$project" && node -e "require('kestrin-member-service').initial('x')") 2>"$work/load.err"
    local refused=$?
    mv "$work/prebuilds-aside" "$installed/prebuilds"
    cat "$work/load.err"
    [ "$refused" -eq 0 ] &&
        grep -F "\"libDorvKestrinMemberServiceSDK.so.1\"" "$work/load.err" &&
        grep -F "prebuilds/$platform/libDorvKestrinMemberServiceSDK.so.1" "$work/load.err" &&
        grep -F "Set KESTRIN_SDK_LIBRARY to the library's path" "$work/load.err"
}
kestrin_check "a failed load names the file tried and KESTRIN_SDK_LIBRARY" load_failure

typescript_host() {
    cp "$KESTRIN_ROOT/tests/bindings/node/typescript/"*.ts "$project/" &&
        (cd "$project" &&
            npx --no-install tsc --strict --module node16 --moduleResolution node16 --target es2022 \
                --types node --outDir out host.ts &&
            node out/host.js) >"$work/ts.out" &&
        grep '^ts host: login result 2, Success, ' "$work/ts.out" &&
        (cd "$project" &&
            npx --no-install tsc --strict --module node16 --moduleResolution node16 --target es2022 \
                --types node --noEmit misuse.ts)
}
kestrin_check "tsc --strict accepts a TypeScript host, which runs, and refuses misuse" typescript_host

declarations_documented() {
    node "$KESTRIN_ROOT/tests/bindings/node/declarations_check.js" "$installed"
}
kestrin_check "every export declared in index.d.ts, each declaration with its comment" \
    declarations_documented

electron_asar() {
    mkdir "$work/asar" && node "$KESTRIN_ROOT/tests/bindings/node/electron_asar.js" "$project" "$work/asar"
}
kestrin_check "inside an app.asar, the native files unpacked beside it: found; left inside: a clear error" \
    electron_asar

npm_test() {
    (cd "$KESTRIN_ROOT/node" && KESTRIN_NODE_PACKAGE="$installed" npm test)
}
kestrin_check "npm test against the installed package" npm_test

exit_sweep() {
    node "$KESTRIN_ROOT/tests/bindings/node/exit_sweep.js" "$installed" >"$work/sweep.out"
}
kestrin_check "the exit sweep: hosts ending across the login report's window keep their status" exit_sweep
sed 's/^/    /' "$work/sweep.out"

host_bench_runs() {
    node "$KESTRIN_ROOT/bench/hosts/node_rows.js" "$installed" 1 >"$work/rows.txt" &&
        cat "$work/rows.txt" &&
        [ "$(grep -c '^ROW	node	' "$work/rows.txt")" -eq 14 ]
}
kestrin_check "the host bench runs once from the installed package" host_bench_runs

kestrin_checks_done 53-node
