#!/usr/bin/env bash
# The windows column's .NET driver: see prepare.sh.   bash prepare-windows.sh WORK
exec bash "$(dirname "${BASH_SOURCE[0]}")/prepare.sh" "$1" windows
