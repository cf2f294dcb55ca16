#!/usr/bin/env bash
# The release command and what it promises: signing and verification with a
# throwaway certificate (Authenticode on a Windows DLL with osslsigncode, the
# NuGet package with dotnet nuget sign), each failing once a byte changes; the
# cipher key taken from a file or the environment and kept by no build tree;
# the key file's line ends and the leak check; what --release refuses (no
# tag, another version's tag, a changed file, a changelog of another version,
# no certificate); then scripts/release.sh --release run on a clean clone of
# this commit, tagged, with its dist/: every file with the plain version, sums
# that verify, signed Windows files that verify, no copy of the key anywhere
# in the clone, and nothing left in its TMPDIR.
# Debian packages: osslsigncode openssl git python3 python3-pip python3-setuptools python3-wheel
# Debian packages: binutils unzip cmake make g++ pkg-config qtbase5-dev libgtest-dev base-files
# Debian packages: libqt5core5a gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev
# Debian packages: g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
# Debian packages: wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux
# Debian packages: libbenchmark-dev libicu-dev libssl-dev nodejs npm perl procps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/windows-env.sh"
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
kestrin_stage_work
source "$KESTRIN_ROOT/scripts/signing.sh"
unset KESTRIN_RC4_KEY KESTRIN_RC4_KEY_FILE KESTRIN_RELEASE KESTRIN_SIGN_CERT KESTRIN_SIGN_KEY \
    KESTRIN_SIGN_PFX KESTRIN_SIGN_PFX_PASSWORD KESTRIN_SIGN_CA KESTRIN_SIGN_TIMESTAMP_URL

certs="$work/certs"
# The key from the environment or a file: the tree holds no copy, a later
# configure without it stops, a file's line end is no part of the key.
# Drawn afresh, so that no file of the clone (this script among them) holds it.
key="$(openssl rand -hex 8)#!"
version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' "$KESTRIN_ROOT/CMakeLists.txt")"
IFS=. read -r major minor patch <<<"$version"
clone="$work/clone"
dist="$clone/dist"
# The subjects, each a file of functions (and its table of cases):
# signing, the key and its file's line ends, the refusals of a release,
# the release's dist/.
source "$KESTRIN_ROOT/scripts/test-stages/73-release/signing.sh"
source "$KESTRIN_ROOT/scripts/test-stages/73-release/key-line-ends.sh"
source "$KESTRIN_ROOT/scripts/test-stages/73-release/tag-refusals.sh"
source "$KESTRIN_ROOT/scripts/test-stages/73-release/dist.sh"

kestrin_check "a throwaway root and code-signing certificate" make_certificates
kestrin_checks_stop_if_failed 73-release

windows_prefix="$(kestrin_windows_prefix)"
for row in "${authenticode_cases[@]}"; do
    IFS='|' read -r name signer change expect <<<"$row"
    kestrin_check "Authenticode verify $([ "$expect" = yes ] && echo passes || echo fails): $name" \
        authenticode_case "$signer" "$change" "$expect"
done

if kestrin_dotnet_available; then
    kestrin_dotnet_setup "$work/dotnet"
    nupkg=""
    kestrin_check "NuGet: signed with dotnet nuget sign, verified" nuget_signs_and_verifies
    kestrin_check "NuGet: a changed byte fails verification" nuget_changed_byte_fails
    kestrin_check "NuGet: the SDK's own bundle alone refuses the throwaway root (NU3018)" \
        installed_sdk_refuses_the_throwaway_root
fi

kestrin_check "key from the environment: not in the tree; a configure without it stops" environment_key_is_not_kept
kestrin_check "a key file of 17 characters is refused, its text not shown" short_file_key_is_refused_unechoed

kestrin_check "a key given with -D configures (the tree the key files are compared with)" \
    configure_tree "$work/cache-tree" -DKESTRIN_RC4_KEY="$key"
n=0
for row in "${key_file_cases[@]}"; do
    IFS='|' read -r name format expect <<<"$row"
    n=$((n + 1))
    kestrin_check "key file with $name: $expect$([ "$expect" = accepted ] && echo ', the same key as -D, a planted copy found by the leak check')" \
        key_file_case "$n" "$format" "$expect"
done
kestrin_check "the leak check refuses trees of two keys, and folders with no build tree" \
    trees_with_two_keys_are_refused

kestrin_check "release.sh refuses to run without a key" release_needs_a_key

# A release is made from a tagged commit: a scratch clone of this commit in
# which the refusals are tried (each stops before building anything), then
# the whole release, tagged v$version as it must be.
printf '%s\n' "$key" >"$work/release-key"
kestrin_check "a scratch clone of this commit, untagged" clone_untagged
kestrin_checks_stop_if_failed 73-release
n=0
for row in "${refusal_cases[@]}"; do
    IFS='|' read -r name setup expect <<<"$row"
    n=$((n + 1))
    kestrin_check "release.sh --release refuses $name, in one line, before building" refusal_case "$n" "$setup" "$expect"
done
kestrin_check "release.sh --release refuses a tag that CHANGELOG.md's top release does not match" \
    changelog_must_follow_the_tag

kestrin_check "scripts/release.sh --release on a clean clone tagged v$version" release_from_tagged_clone
kestrin_checks_stop_if_failed 73-release
kestrin_check "the release left nothing in its TMPDIR" release_leaves_nothing_in_tmpdir

kestrin_check "dist/: both C archives, both wheels, npm, nupkg (version $version), a bill of each, SHA256SUMS" \
    dist_holds_every_file
kestrin_check "SHA256SUMS verifies and covers every file" sums_verify
kestrin_check "every DLL in the zip, the Windows wheel, npm and the nupkg is signed and verifies" windows_files_verify
if kestrin_dotnet_available; then
    kestrin_check "the released nupkg's signature verifies" released_nupkg_verifies
fi
kestrin_check "no file of the clone (build trees, dist/) holds the key" clone_holds_no_key

kestrin_checks_done 73-release
