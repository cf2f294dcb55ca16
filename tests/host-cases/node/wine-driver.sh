#!/usr/bin/env bash
# Runs the Node driver on Windows Node under wine:
#   bash wine-driver.sh WORK --column COLUMN TABLE [CASE_ID ...]
# (WORK: the folder prepare-windows.sh filled). Windows Node cannot make a
# stream of a pipe from outside wine (EBADF, also when a socket closes), so its
# standard output and error go to files here, passed on once it has ended.
set -uo pipefail
work="$1"
shift
out="$(mktemp "$work/driver-out.XXXXXX")"
err="$(mktemp "$work/driver-err.XXXXXX")"
wine "$work/node.exe" "$(dirname "${BASH_SOURCE[0]}")/driver.js" "$@" >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
rm -f "$out" "$err"
exit "$status"
