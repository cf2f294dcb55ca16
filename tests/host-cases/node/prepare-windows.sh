#!/usr/bin/env bash
# The node-wine column's driver: the npm package packed from the main build
# and the Windows build, installed for win32-x64 into a fresh npm project in
# WORK (koffi's Windows build comes along), and Windows Node as WORK/node.exe;
# WORK/env names the package in the Windows form.   bash prepare-windows.sh WORK
set -euo pipefail
work="$1"
source "$KESTRIN_ROOT/scripts/windows-env.sh"
source "$KESTRIN_ROOT/tests/bindings/node/windows_node.sh"
windows_prefix="$(kestrin_windows_prefix | tail -1)"
node_cache="$(kestrin_node_windows)"
ln -s "$node_cache/node/package/bin/node.exe" "$work/node.exe"
tarball="$("$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist" "$windows_prefix")"
mkdir "$work/project"
(cd "$work/project" && npm init -y >/dev/null &&
    npm install --no-fund --no-audit --loglevel=error --os=win32 --cpu=x64 "$tarball")
installed="$(realpath "$work/project/node_modules/kestrin-member-service")"
echo "KESTRIN_NODE_PACKAGE=Z:${installed//\//\\}" >"$work/env"
