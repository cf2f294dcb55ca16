#!/usr/bin/env bash
# Makes every file a release hands over, into dist/ (docs/release.md tells the
# release engineer the whole of it):
#   KESTRIN_RC4_KEY_FILE=/secure/key scripts/release.sh [--release]
# The cipher key comes from the file KESTRIN_RC4_KEY_FILE or the environment
# variable KESTRIN_RC4_KEY, and no build tree or file of dist/ keeps it.
# --release (or KESTRIN_RELEASE=1) builds only a commit tagged vMAJOR.MINOR.PATCH
# of the project's version, with that version as CHANGELOG.md's top release;
# it gives every package the plain version and needs a certificate; without it the packages carry the development version
# (scripts/package-version.sh). Given a certificate (KESTRIN_SIGN_*, see
# scripts/signing.sh), every Windows DLL is Authenticode-signed and the NuGet
# package signed, and each is verified. The Linux build is
# KESTRIN_RELEASE_BUILD (default build-release/), the Windows build beside it
# (build-release-windows/); dist/ is KESTRIN_DIST_DIR.
# Debian packages: binutils cmake g++ git libgtest-dev make openssl osslsigncode pkg-config python3 qtbase5-dev
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--release" ]; then
    export KESTRIN_RELEASE=1
    shift
fi
[ $# -eq 0 ] || { echo "usage: $0 [--release]" >&2; exit 2; }
export KESTRIN_RELEASE="${KESTRIN_RELEASE:-0}"

# A release is made only from the commit its tag names: HEAD tagged
# vMAJOR.MINOR.PATCH of project(... VERSION), no tracked file changed, and
# the top released version of CHANGELOG.md the same. Says what is wrong in
# one line.
release_commit_problem() {
    local version tag tags changelog
    version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
    tag="v$version"
    git -C "$root" rev-parse -q --verify HEAD >/dev/null 2>&1 ||
        { echo "$root is no git checkout, and a release is made only from a commit tagged $tag"; return; }
    tags="$(git -C "$root" tag --points-at HEAD | paste -sd ' ' -)"
    if ! grep -qxF "$tag" <(tr ' ' '\n' <<<"$tags"); then
        echo "--release builds only a commit tagged $tag, the project's version, and HEAD" \
            "($(git -C "$root" rev-parse --short HEAD)) ${tags:+is tagged }${tags:-has no tag}:" \
            "see \"Tagging a release\" in docs/release.md"
        return
    fi
    git -C "$root" update-index -q --refresh >/dev/null || true
    git -C "$root" diff-index --quiet HEAD -- ||
        { echo "tracked files differ from the tagged commit $tag: commit them or check them out"; return; }
    changelog="$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}$/\1/p' "$root/CHANGELOG.md" | head -n 1)"
    [ "$changelog" = "$version" ] ||
        echo "the top released version of CHANGELOG.md is ${changelog:-missing}, the tag $tag:" \
            "add the line \"## [$version] - YYYY-MM-DD\" above the earlier ones"
}
if [ "$KESTRIN_RELEASE" = 1 ]; then
    problem="$(release_commit_problem)"
    [ -z "$problem" ] || { echo "$0: $problem" >&2; exit 2; }
fi
source "$root/scripts/setup-deps.sh"
kestrin_require_packages "${KESTRIN_BUILD_PACKAGES[@]}" osslsigncode openssl python3 git

if [ -n "${KESTRIN_RC4_KEY_FILE:-}" ]; then
    [ -f "$KESTRIN_RC4_KEY_FILE" ] || { echo "KESTRIN_RC4_KEY_FILE names no file" >&2; exit 2; }
    KESTRIN_RC4_KEY_FILE="$(realpath "$KESTRIN_RC4_KEY_FILE")"
    export KESTRIN_RC4_KEY_FILE
elif [ -z "${KESTRIN_RC4_KEY:-}" ]; then
    echo "$0: a release needs its cipher key: set KESTRIN_RC4_KEY_FILE (a file holding it) or KESTRIN_RC4_KEY" >&2
    exit 2
fi
build="$(realpath -m "${KESTRIN_RELEASE_BUILD:-$root/build-release}")"
dist="$(realpath -m "${KESTRIN_DIST_DIR:-$root/dist}")"
if [ -f "$build/CMakeCache.txt" ] && grep -q '^KESTRIN_RC4_KEY:STRING=.' "$build/CMakeCache.txt"; then
    echo "$0: $build keeps a cipher key in its CMakeCache.txt; use a build tree of its own" >&2
    exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Every tool's scratch files (the SBOM tool's scan manifests, NuGet's locks,
# pip's and npm's folders) go into the release's own folder, and with it.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
source "$root/scripts/signing.sh"
signing=true
kestrin_sign_setup "$work" || { status=$?; [ "$status" -eq 1 ] || exit "$status"; signing=false; }
if ! "$signing"; then
    [ "$KESTRIN_RELEASE" != 1 ] ||
        { echo "$0: a release signs its Windows files: set KESTRIN_SIGN_CERT and KESTRIN_SIGN_KEY, or KESTRIN_SIGN_PFX" >&2; exit 2; }
    echo "$0: no certificate (KESTRIN_SIGN_*): the Windows files stay unsigned" >&2
fi
rm -rf "$dist"
mkdir -p "$dist"
# Archives get the commit's time, so the same commit packs to the same bytes.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"
version="$("$root/scripts/package-version.sh" semver)"
wheel_version="$("$root/scripts/package-version.sh" pep440)"

echo "== Linux build ($build)" >&2
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF -DKESTRIN_BENCHMARKS=OFF >&2
cmake --build "$build" -j "$(nproc)" >&2

echo "== Windows build (${build}-windows)" >&2
export KESTRIN_ROOT="$root" KESTRIN_MAIN_BUILD="$build" KESTRIN_WINDOWS_BUILD_DIR="$build-windows"
source "$root/scripts/windows-env.sh"
windows_install="$(kestrin_windows_prefix)"
windows="$work/windows"
cp -a "$windows_install" "$windows"
if "$signing"; then
    for dll in "$windows"/bin/*.dll; do
        kestrin_sign_dll "$dll"
        echo "signed and verified: bin/$(basename "$dll")" >&2
    done
fi

# tar and zip with sorted names, no owners, the commit's time.
pack_tar() { # FOLDER_PARENT NAME OUT
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        -C "$1" -czf "$3" "$2"
}
pack_zip() { # FOLDER OUT ENTRY...
    python3 - "$@" <<'PY'
import os, sys, time, zipfile
folder, out, entries = sys.argv[1], sys.argv[2], sys.argv[3:]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in entries:
        for base, dirs, files in os.walk(os.path.join(folder, entry)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(base, name)
                info = zipfile.ZipInfo(os.path.relpath(path, folder).replace(os.sep, "/"), stamp)
                info.external_attr = 0o644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as data:
                    archive.writestr(info, data.read())
PY
}

echo "== C packages" >&2
linux_name="DorvKestrinMemberServiceSDK-$version-linux-x86_64"
cmake --install "$build" --prefix "$work/linux/$linux_name" >/dev/null
pack_tar "$work/linux" "$linux_name" "$dist/$linux_name.tar.gz"
windows_zip="$dist/DorvKestrinMemberServiceSDK-$version-windows-x86_64.zip"
pack_zip "$windows" "$windows_zip" bin include lib share

echo "== Python wheels" >&2
"$root/scripts/python-wheel.sh" "$build" "$dist" >/dev/null
KESTRIN_WINDOWS_PREFIX="$windows" "$root/scripts/python-wheel.sh" --windows "$build" "$dist" >/dev/null
echo "== npm package" >&2
"$root/scripts/node-package.sh" "$build" "$dist" "$windows" >/dev/null
echo "== NuGet package" >&2
nupkg="$("$root/scripts/dotnet-package.sh" "$build" "$dist" "$windows/bin")"
if "$signing"; then
    kestrin_sign_nupkg "$nupkg"
    echo "signed and verified: $(basename "$nupkg")" >&2
fi

echo "== Bills of materials and checks" >&2
packages=("$dist/$linux_name.tar.gz" "$windows_zip" "$dist"/*.whl "$dist"/*.tgz "$nupkg")
for package in "${packages[@]}"; do
    file="$(basename "$package")"
    case "$file" in
    *.whl) package_version="$wheel_version" ;;
    *) package_version="$version" ;;
    esac
    "$root/scripts/sbom.sh" "$package" "$dist/$file.spdx.json" "$file" "$package_version"
    python3 "$root/scripts/legal.py" check "$package" --sbom "$dist/$file.spdx.json"
done

# No build tree and no file handed over holds the key, as text or UTF-16: the
# key as the configure step took it, read back from the trees' key headers.
python3 "$root/scripts/key-leak.py" "$build" "$build-windows" "$dist" >&2

# shellcheck disable=SC2094 # find leaves SHA256SUMS out of what it lists
(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
    xargs sha256sum >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "== dist/ ($dist)" >&2
(cd "$dist" && find . -maxdepth 1 -type f -printf '%12s  %f\n' | LC_ALL=C sort -k2) >&2
