#!/usr/bin/env bash
# Prints the version a package is made with, from the project version (CMake's
# project(... VERSION), or BASE when given):
#   scripts/package-version.sh semver [BASE]   1.0.0-dev.<n>+<sha>   (npm, NuGet, the C archives)
#   scripts/package-version.sh pep440 [BASE]   1.0.0.dev<n>+g<sha>   (the wheels)
# n is the number of commits up to HEAD and sha HEAD's short hash, so that a
# package made again from a later commit never passes for the one before
# (NuGet ignores the part after +, so the count is in the pre-release part).
# With KESTRIN_RELEASE=1 both print the plain version. Outside a git checkout
# there is no commit to name: the plain version, with a warning.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
form="${1:-}"
case "$form" in
semver | pep440) ;;
*) echo "usage: $0 semver|pep440 [BASE_VERSION]" >&2; exit 2 ;;
esac
base="${2:-$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
[[ "$base" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$0: no MAJOR.MINOR.PATCH version ($base)" >&2; exit 1; }
if [ "${KESTRIN_RELEASE:-0}" = 1 ]; then
    echo "$base"
    exit 0
fi
if ! count="$(git -C "$root" rev-list --count HEAD 2>/dev/null)" ||
    ! sha="$(git -C "$root" rev-parse --short=10 HEAD 2>/dev/null)"; then
    echo "$0: $root is no git checkout: packages get the plain version $base" >&2
    echo "$base"
    exit 0
fi
case "$form" in
semver) echo "$base-dev.$count+$sha" ;;
pep440) echo "$base.dev$count+g$sha" ;;
esac
