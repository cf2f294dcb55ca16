#!/usr/bin/env bash
# The Node column's driver: the npm package packed from the main build and
# installed into a fresh npm project in WORK, as a user gets it; WORK/env names
# it for the driver.   bash prepare.sh WORK
set -euo pipefail
work="$1"
tarball="$("$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")"
mkdir "$work/project"
(cd "$work/project" && npm init -y >/dev/null &&
    npm install --no-fund --no-audit --loglevel=error "$tarball")
echo "KESTRIN_NODE_PACKAGE=$work/project/node_modules/kestrin-member-service" >"$work/env"
