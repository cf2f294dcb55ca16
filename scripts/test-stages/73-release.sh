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

# A throwaway root with a code-signing certificate under it, and a second,
# unrelated pair (a signer the first root does not vouch for).
certs="$work/certs"
make_certificates() {
    local name
    mkdir -p "$certs" && cat >"$certs/ext.cnf" <<'EOF' &&
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
        for name in ours foreign; do
            openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Kestrin throwaway root $name" \
                -config "$certs/ext.cnf" -extensions root -keyout "$certs/$name-root.key" \
                -out "$certs/$name-root.pem" 2>/dev/null &&
                openssl req -newkey rsa:3072 -nodes -subj "/CN=Kestrin throwaway signer $name" \
                    -config "$certs/ext.cnf" -keyout "$certs/$name.key" -out "$certs/$name.csr" 2>/dev/null &&
                openssl x509 -req -in "$certs/$name.csr" -CA "$certs/$name-root.pem" \
                    -CAkey "$certs/$name-root.key" -CAcreateserial -days 2 -extfile "$certs/ext.cnf" \
                    -extensions signer -out "$certs/$name.pem" 2>/dev/null || return 1
        done
}
kestrin_check "a throwaway root and code-signing certificate" make_certificates
kestrin_checks_stop_if_failed 73-release
use_signer() { # NAME: sign as that signer, verify against our root
    export KESTRIN_SIGN_CERT="$certs/$1.pem" KESTRIN_SIGN_KEY="$certs/$1.key" KESTRIN_SIGN_CA="$certs/ours-root.pem"
    kestrin_sign_setup "$work/$1" >/dev/null
}
flip_byte() { # FILE OFFSET
    local byte
    byte="$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')" &&
        printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Authenticode: "case|signer (none: unsigned)|byte to change after signing (none)|verify passes?"
windows_prefix="$(kestrin_windows_prefix)"
authenticode_cases=(
    "signed by our certificate|ours|none|yes"
    "a byte of the code changed after signing|ours|4096|no"
    "a byte of the signature changed|ours|signature|no"
    "unsigned|none|none|no"
    "signed by a certificate our root does not vouch for|foreign|none|no"
)
authenticode_case() {
    local signer="$1" change="$2" expect="$3" dll="$work/case.dll" offset
    cp "$windows_prefix/bin/DorvKestrinMemberServiceSDK.dll" "$dll" || return 1
    if [ "$signer" != none ]; then
        use_signer "$signer" && osslsigncode sign -certs "$certs/$signer.pem" -key "$certs/$signer.key" \
            -h sha256 -n DorvKestrinMemberServiceSDK -in "$dll" -out "$dll.signed" && mv "$dll.signed" "$dll" || return 1
    fi
    use_signer ours || return 1
    case "$change" in
    none) ;;
    signature) offset=$(($(stat -c %s "$dll") - 200)) && flip_byte "$dll" "$offset" ;;
    *) flip_byte "$dll" "$change" ;;
    esac
    if kestrin_verify_dll "$dll"; then [ "$expect" = yes ]; else [ "$expect" = no ]; fi
}
for row in "${authenticode_cases[@]}"; do
    IFS='|' read -r name signer change expect <<<"$row"
    kestrin_check "Authenticode verify $([ "$expect" = yes ] && echo passes || echo fails): $name" \
        authenticode_case "$signer" "$change" "$expect"
done

# NuGet: signed and verified through the SDK's bundle with our root added
# (scripts/signing.sh); the installed SDK's bundle alone refuses the root.
if kestrin_dotnet_available; then
    kestrin_dotnet_setup "$work/dotnet"
    nupkg=""
    nuget_signs_and_verifies() {
        nupkg="$("$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed")" &&
            use_signer ours && kestrin_sign_nupkg "$nupkg" && unzip -Z1 "$nupkg" | grep -x '.signature.p7s'
    }
    nuget_changed_byte_fails() {
        cp "$nupkg" "$work/changed.nupkg" &&
            flip_byte "$work/changed.nupkg" $(($(stat -c %s "$work/changed.nupkg") / 2)) &&
            ! kestrin_verify_nupkg "$work/changed.nupkg"
    }
    installed_sdk_refuses_the_throwaway_root() {
        ! NUGET_CERT_REVOCATION_MODE=offline dotnet nuget verify --all "$nupkg" >"$work/plain.log" 2>&1 &&
            cat "$work/plain.log" && grep -F NU3018 "$work/plain.log"
    }
    kestrin_check "NuGet: signed with dotnet nuget sign, verified" nuget_signs_and_verifies
    kestrin_check "NuGet: a changed byte fails verification" nuget_changed_byte_fails
    kestrin_check "NuGet: the SDK's own bundle alone refuses the throwaway root (NU3018)" \
        installed_sdk_refuses_the_throwaway_root
fi

# The key from the environment or a file: the tree holds no copy, a later
# configure without it stops, a file's line end is no part of the key.
# Drawn afresh, so that no file of the clone (this script among them) holds it.
key="$(openssl rand -hex 8)#!"
configure_tree() { # DIR [cmake args]
    local dir="$1"
    shift
    cmake -S "$KESTRIN_ROOT" -B "$dir" -DBUILD_TESTING=OFF -DKESTRIN_BENCHMARKS=OFF "$@" >"$dir.log" 2>&1
}
environment_key_is_not_kept() {
    KESTRIN_RC4_KEY="$key" configure_tree "$work/env-tree" &&
        ! grep -rF -e "$key" "$work/env-tree" &&
        ! configure_tree "$work/env-tree" && cat "$work/env-tree.log" &&
        grep -F 'neither is set now' "$work/env-tree.log"
}
short_file_key_is_refused_unechoed() {
    printf '%s' "${key:0:17}" >"$work/short-key" &&
        ! KESTRIN_RC4_KEY_FILE="$work/short-key" configure_tree "$work/short-tree" &&
        grep -F 'must be exactly 18 characters' "$work/short-tree.log" &&
        ! grep -F -e "${key:0:17}" "$work/short-tree.log"
}
kestrin_check "key from the environment: not in the tree; a configure without it stops" environment_key_is_not_kept
kestrin_check "a key file of 17 characters is refused, its text not shown" short_file_key_is_refused_unechoed

# The key file's line end: "case|printf format of the file (%s the key)|what the configure step says".
# An accepted file gives the same key as -D, which the release's leak check
# (scripts/key-leak.py) then finds wherever it is planted, as text or UTF-16.
kestrin_check "a key given with -D configures (the tree the key files are compared with)" \
    configure_tree "$work/cache-tree" -DKESTRIN_RC4_KEY="$key"
key_file_cases=(
    "LF|%s\n|accepted"
    "CRLF|%s\r\n|accepted"
    "a lone CR|%s\r|accepted"
    "no line end|%s|accepted"
    "two LFs|%s\n\n|must be exactly 18 characters"
    "two CRs|%s\r\r|must be exactly 18 characters"
    "LF then CR|%s\n\r|must be exactly 18 characters"
    "a space before the LF|%s \n|must be exactly 18 characters"
    "a byte-order mark before the key|\xef\xbb\xbf%s|must be exactly 18 characters"
    "17 characters and a CR|%.17s\r|must be exactly 18 characters"
    "a CR inside the key|%.9s\r%.8s\n|character 10 is not printable"
)
key_file_case() { # N FORMAT EXPECT
    local tree="$work/key-tree-$1" file="$work/key-file-$1" args=("$key")
    [[ "$2" != *%*%* ]] || args+=("${key:9}")
    # shellcheck disable=SC2059 # the format is the case's
    printf "$2" "${args[@]}" >"$file" || return 1
    if [ "$3" != accepted ]; then
        ! KESTRIN_RC4_KEY_FILE="$file" configure_tree "$tree" && cat "$tree.log" &&
            grep -F -e "$3" "$tree.log" && ! grep -F -e "${key:0:9}" "$tree.log"
        return
    fi
    KESTRIN_RC4_KEY_FILE="$file" configure_tree "$tree" || { cat "$tree.log"; return 1; }
    cmp "$tree/kestrin/include/KestrinRc4KeyUnits.h" "$work/cache-tree/kestrin/include/KestrinRc4KeyUnits.h" &&
        ! grep -rF -e "$key" "$tree" && python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" || return 1
    mkdir -p "$tree/planted" && printf 'left %s here' "$key" >"$tree/planted/as-text.txt" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" >"$tree.leak" 2>&1 && cat "$tree.leak" &&
        grep -F "$tree/planted/as-text.txt" "$tree.leak" && ! grep -F -e "$key" "$tree.leak" || return 1
    rm "$tree/planted/as-text.txt" && printf '%s' "$key" | iconv -f ascii -t utf-16le >"$tree/planted/as-utf16.bin" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" >"$tree.leak" 2>&1 &&
        grep -F "$tree/planted/as-utf16.bin" "$tree.leak"
}
n=0
for row in "${key_file_cases[@]}"; do
    IFS='|' read -r name format expect <<<"$row"
    n=$((n + 1))
    kestrin_check "key file with $name: $expect$([ "$expect" = accepted ] && echo ', the same key as -D, a planted copy found by the leak check')" \
        key_file_case "$n" "$format" "$expect"
done
# The release's Linux and Windows trees must hold one key, and the check needs one.
trees_with_two_keys_are_refused() {
    configure_tree "$work/other-tree" -DKESTRIN_RC4_KEY="$(openssl rand -hex 8)%%" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$work/cache-tree" "$work/other-tree" \
        >"$work/two.log" 2>&1 && cat "$work/two.log" && grep -F 'different keys' "$work/two.log" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$work/certs" >"$work/none.log" 2>&1 &&
        grep -F 'no build tree' "$work/none.log"
}
kestrin_check "the leak check refuses trees of two keys, and folders with no build tree" \
    trees_with_two_keys_are_refused

release_needs_a_key() {
    ! (cd "$work" && "$KESTRIN_ROOT/scripts/release.sh" >"$work/nokey.log" 2>&1) &&
        grep -F 'KESTRIN_RC4_KEY_FILE' "$work/nokey.log"
}
kestrin_check "release.sh refuses to run without a key" release_needs_a_key

# A release is made from a tagged commit: a scratch clone of this commit in
# which the refusals are tried (each stops before building anything), then
# the whole release, tagged v$version as it must be.
version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' "$KESTRIN_ROOT/CMakeLists.txt")"
clone="$work/clone"
dist="$clone/dist"
printf '%s\n' "$key" >"$work/release-key"
clone_untagged() {
    git clone -q "$KESTRIN_ROOT" "$clone" && git -C "$clone" config user.name stage-73 &&
        git -C "$clone" config user.email stage-73@example.invalid &&
        git -C "$clone" tag --points-at HEAD | xargs -r git -C "$clone" tag -d
}
kestrin_check "a scratch clone of this commit, untagged" clone_untagged
kestrin_checks_stop_if_failed 73-release
# Runs release.sh --release in the clone with the key and our certificate;
# NAME.log holds what it said, NAME-tmp its TMPDIR.
release_in_clone() { # NAME [env assignments...]
    local name="$1"
    shift
    mkdir -p "$work/$name-tmp" &&
        (cd "$clone" && env TMPDIR="$work/$name-tmp" KESTRIN_RC4_KEY_FILE="$work/release-key" \
            KESTRIN_SIGN_CERT="$certs/ours.pem" KESTRIN_SIGN_KEY="$certs/ours.key" \
            KESTRIN_SIGN_CA="$certs/ours-root.pem" "$@" scripts/release.sh --release) >"$work/$name.log" 2>&1
}
IFS=. read -r major minor patch <<<"$version"
# "case|the clone's tags at HEAD, and edit: a tracked file changed|what the one line says (ERE)"
refusal_cases=(
    "an untagged commit||tagged v$version, the project's version, and HEAD \([0-9a-f]+\) has no tag: see"
    "the tags of other versions|v0.9.0 v$major.$minor.$((patch + 1))|tagged v$version, the project's version, and HEAD \([0-9a-f]+\) is tagged v0.9.0 v$major.$minor.$((patch + 1)): see"
    "the right tag and a changed tracked file|v$version edit|tracked files differ from the tagged commit v$version"
    "the right tag and no certificate|v$version|a release signs its Windows files"
)
# The clone at its commit again, with none of the tags made here.
clone_reset() {
    git -C "$clone" checkout -q -- . && git -C "$clone" tag | xargs -r git -C "$clone" tag -d >/dev/null
}
refusal_case() { # N SETUP EXPECT
    local word
    clone_reset || return 1
    for word in $2; do
        if [ "$word" = edit ]; then
            echo >>"$clone/README.md"
        else
            git -C "$clone" tag -a "$word" -m "$word" || return 1
        fi
    done
    if [ "$3" = "a release signs its Windows files" ]; then
        release_in_clone "refusal-$1" KESTRIN_SIGN_CERT= KESTRIN_SIGN_KEY= KESTRIN_SIGN_CA= &&
            { echo "the release did not refuse"; return 1; }
    else
        release_in_clone "refusal-$1" && { echo "the release did not refuse"; return 1; }
    fi
    cat "$work/refusal-$1.log" && [ "$(wc -l <"$work/refusal-$1.log")" -eq 1 ] &&
        grep -E -e "$3" "$work/refusal-$1.log" && [ ! -e "$clone/build-release" ] && [ ! -e "$dist" ] &&
        [ -z "$(ls -A "$work/refusal-$1-tmp")" ]
}
n=0
for row in "${refusal_cases[@]}"; do
    IFS='|' read -r name setup expect <<<"$row"
    n=$((n + 1))
    kestrin_check "release.sh --release refuses $name, in one line, before building" refusal_case "$n" "$setup" "$expect"
done
# The CHANGELOG's top release must be the tagged version: a commit of the
# clone that names another, tagged v$version, is refused; the commit goes again.
changelog_must_follow_the_tag() {
    clone_reset && sed -i "0,/^## \[$version\] - /s//## [0.0.1] - /" "$clone/CHANGELOG.md" &&
        git -C "$clone" commit -qam "a changelog that names another release" &&
        git -C "$clone" tag -a "v$version" -m "v$version" || return 1
    release_in_clone changelog && { echo "the release did not refuse"; return 1; }
    git -C "$clone" tag -d "v$version" >/dev/null && git -C "$clone" reset -q --hard HEAD~1 || return 1
    cat "$work/changelog.log" && [ "$(wc -l <"$work/changelog.log")" -eq 1 ] &&
        grep -F "the top released version of CHANGELOG.md is 0.0.1, the tag v$version" "$work/changelog.log"
}
kestrin_check "release.sh --release refuses a tag that CHANGELOG.md's top release does not match" \
    changelog_must_follow_the_tag

# The whole release, tagged as docs/release.md says, with a TMPDIR of its own
# that must be empty when it has ended.
release_from_tagged_clone() {
    clone_reset && git -C "$clone" tag -a "v$version" -m "Release $version" || return 1
    release_in_clone release || { tail -40 "$work/release.log"; return 1; }
    sed -n '/^== dist/,$p' "$work/release.log"
}
kestrin_check "scripts/release.sh --release on a clean clone tagged v$version" release_from_tagged_clone
kestrin_checks_stop_if_failed 73-release
release_leaves_nothing_in_tmpdir() {
    local left
    left="$(find "$work/release-tmp" -mindepth 1 -maxdepth 1 -printf '%f (%y)\n')"
    [ -z "$left" ] || { echo "left in TMPDIR:"; echo "$left"; return 1; }
}
kestrin_check "the release left nothing in its TMPDIR" release_leaves_nothing_in_tmpdir

dist_holds_every_file() {
    local listing pattern
    listing="$(cd "$dist" && ls)" || return 1
    for pattern in "DorvKestrinMemberServiceSDK-$version-linux-x86_64.tar.gz" \
        "DorvKestrinMemberServiceSDK-$version-windows-x86_64.zip" \
        "kestrin_member_service-$version-py3-none-linux_x86_64.whl" \
        "kestrin_member_service-$version-py3-none-win_amd64.whl" \
        "kestrin-member-service-$version.tgz" "Dorv.Kestrin.MemberServiceSdk.$version.nupkg" SHA256SUMS; do
        [ -f "$dist/$pattern" ] || { echo "dist/ lacks $pattern:"; echo "$listing"; return 1; }
        [ "$pattern" = SHA256SUMS ] || [ -f "$dist/$pattern.spdx.json" ] ||
            { echo "no bill of materials for $pattern"; return 1; }
    done
}
sums_verify() {
    (cd "$dist" && sha256sum -c SHA256SUMS) &&
        [ "$(wc -l <"$dist/SHA256SUMS")" -eq "$(find "$dist" -type f ! -name SHA256SUMS | wc -l)" ]
}
# Every DLL of every Windows package, as unpacked from it.
windows_files_verify() {
    local unpacked="$work/unpacked" dll count=0
    mkdir -p "$unpacked/zip" "$unpacked/wheel" "$unpacked/npm" "$unpacked/nupkg" &&
        unzip -q "$dist"/*windows-x86_64.zip -d "$unpacked/zip" &&
        unzip -q "$dist"/*win_amd64.whl -d "$unpacked/wheel" &&
        tar -xzf "$dist"/kestrin-member-service-*.tgz -C "$unpacked/npm" &&
        unzip -q "$dist"/*.nupkg -d "$unpacked/nupkg" &&
        use_signer ours || return 1
    while IFS= read -r -d '' dll; do
        kestrin_verify_dll "$dll" || { echo "not signed and verified: ${dll#"$unpacked"/}"; return 1; }
        count=$((count + 1))
    done < <(find "$unpacked" -iname '*.dll' ! -path '*/lib/net*' -print0)
    echo "$count DLLs verified"
    [ "$count" -eq 28 ] # seven DLLs in each of the four Windows packages
}
released_nupkg_verifies() { use_signer ours && kestrin_verify_nupkg "$dist"/*.nupkg; }
# The key as text and as UTF-16, in the clone's build trees and dist/.
clone_holds_no_key() {
    python3 - "$clone" "$key" <<'PY'
import os, sys
top, key = sys.argv[1], sys.argv[2]
needles = [key.encode(), key.encode("utf-16-le")]
found = [os.path.join(d, n) for d, _, names in os.walk(top) for n in names
         if os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n))
         and any(x in open(os.path.join(d, n), "rb").read() for x in needles)]
print("\n".join(found))
sys.exit(1 if found else 0)
PY
}
kestrin_check "dist/: both C archives, both wheels, npm, nupkg (version $version), a bill of each, SHA256SUMS" \
    dist_holds_every_file
kestrin_check "SHA256SUMS verifies and covers every file" sums_verify
kestrin_check "every DLL in the zip, the Windows wheel, npm and the nupkg is signed and verifies" windows_files_verify
if kestrin_dotnet_available; then
    kestrin_check "the released nupkg's signature verifies" released_nupkg_verifies
fi
kestrin_check "no file of the clone (build trees, dist/) holds the key" clone_holds_no_key

kestrin_checks_done 73-release
