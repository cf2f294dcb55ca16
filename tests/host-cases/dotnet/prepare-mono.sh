#!/usr/bin/env bash
# The mono column's .NET driver: see prepare.sh.   bash prepare-mono.sh WORK
exec bash "$(dirname "${BASH_SOURCE[0]}")/prepare.sh" "$1" mono
