#!/usr/bin/env bash
# The release command and what it promises: signing and verification with a
# throwaway certificate (Authenticode on a Windows DLL with osslsigncode, the
# NuGet package with dotnet nuget sign), each failing once a byte changes; the
# cipher key taken from a file or the environment and kept by no build tree;
# then scripts/release.sh run on a clean clone of this commit, with its
# dist/: every file, sums that verify, signed Windows files that verify, no
# copy of the key anywhere in the clone, and the development version.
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
file_key_is_the_same_key() {
    printf '%s\n' "$key" >"$work/key-file" &&
        KESTRIN_RC4_KEY_FILE="$work/key-file" configure_tree "$work/file-tree" &&
        ! grep -rF -e "$key" "$work/file-tree" &&
        configure_tree "$work/cache-tree" -DKESTRIN_RC4_KEY="$key" &&
        cmp "$work/file-tree/kestrin/include/KestrinRc4KeyUnits.h" "$work/cache-tree/kestrin/include/KestrinRc4KeyUnits.h"
}
short_file_key_is_refused_unechoed() {
    printf '%s' "${key:0:17}" >"$work/short-key" &&
        ! KESTRIN_RC4_KEY_FILE="$work/short-key" configure_tree "$work/short-tree" &&
        grep -F 'must be exactly 18 characters' "$work/short-tree.log" &&
        ! grep -F -e "${key:0:17}" "$work/short-tree.log"
}
kestrin_check "key from the environment: not in the tree; a configure without it stops" environment_key_is_not_kept
kestrin_check "key from a file (with its line end): not in the tree, the same key as -D" file_key_is_the_same_key
kestrin_check "a key file of 17 characters is refused, its text not shown" short_file_key_is_refused_unechoed

release_needs_key_and_certificate() {
    ! (cd "$work" && "$KESTRIN_ROOT/scripts/release.sh" >"$work/nokey.log" 2>&1) &&
        grep -F 'KESTRIN_RC4_KEY_FILE' "$work/nokey.log" &&
        ! (cd "$work" && unset KESTRIN_SIGN_CERT KESTRIN_SIGN_KEY KESTRIN_SIGN_CA &&
            KESTRIN_RC4_KEY="$key" KESTRIN_RELEASE_BUILD="$work/unused" \
            KESTRIN_DIST_DIR="$work/unused-dist" "$KESTRIN_ROOT/scripts/release.sh" --release >"$work/nocert.log" 2>&1) &&
        grep -F 'a release signs its Windows files' "$work/nocert.log" &&
        [ ! -e "$work/unused" ] && [ ! -e "$work/unused-dist" ]
}
kestrin_check "release.sh refuses to run without a key, and --release without a certificate" \
    release_needs_key_and_certificate

# The whole release, from a clean clone of this commit.
clone="$work/clone"
dist="$clone/dist"
release_from_clean_clone() {
    git clone -q "$KESTRIN_ROOT" "$clone" &&
        printf '%s\n' "$key" >"$work/release-key" &&
        (cd "$clone" && KESTRIN_RC4_KEY_FILE="$work/release-key" KESTRIN_SIGN_CERT="$certs/ours.pem" \
            KESTRIN_SIGN_KEY="$certs/ours.key" KESTRIN_SIGN_CA="$certs/ours-root.pem" \
            scripts/release.sh) >"$work/release.log" 2>&1 || { tail -40 "$work/release.log"; return 1; }
    sed -n '/^== dist/,$p' "$work/release.log"
}
kestrin_check "scripts/release.sh on a clean clone" release_from_clean_clone
kestrin_checks_stop_if_failed 73-release

dist_holds_every_file() {
    local version listing pattern
    version="$(cd "$clone" && scripts/package-version.sh semver)" &&
        [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+-dev\.[0-9]+\+[0-9a-f]+$ ]] &&
        listing="$(cd "$dist" && ls)" || return 1
    for pattern in "DorvKestrinMemberServiceSDK-$version-linux-x86_64.tar.gz" \
        "DorvKestrinMemberServiceSDK-$version-windows-x86_64.zip" \
        "kestrin_member_service-*.dev*+g*-py3-none-linux_x86_64.whl" \
        "kestrin_member_service-*.dev*+g*-py3-none-win_amd64.whl" \
        "kestrin-member-service-$version.tgz" "Dorv.Kestrin.MemberServiceSdk.${version%%+*}.nupkg" SHA256SUMS; do
        compgen -G "$dist/$pattern" >/dev/null || { echo "dist/ lacks $pattern:"; echo "$listing"; return 1; }
        [ "$pattern" = SHA256SUMS ] || compgen -G "$dist/$pattern.spdx.json" >/dev/null ||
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
kestrin_check "dist/: both C archives, both wheels, npm, nupkg, a bill of each, SHA256SUMS" dist_holds_every_file
kestrin_check "SHA256SUMS verifies and covers every file" sums_verify
kestrin_check "every DLL in the zip, the Windows wheel, npm and the nupkg is signed and verifies" windows_files_verify
if kestrin_dotnet_available; then
    kestrin_check "the released nupkg's signature verifies" released_nupkg_verifies
fi
kestrin_check "no file of the clone (build trees, dist/) holds the key" clone_holds_no_key

kestrin_checks_done 73-release
