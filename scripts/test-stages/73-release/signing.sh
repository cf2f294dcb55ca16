# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 73: its variables are the stage's
# Stage 73's signing: a throwaway root and signer (and a foreign pair), the
# Authenticode cases on a Windows DLL and the NuGet package's signature.

# A throwaway root with a code-signing certificate under it, and a second,
# unrelated pair (a signer the first root does not vouch for).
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

# NuGet: signed and verified through the SDK's bundle with our root added
# (scripts/signing.sh); the installed SDK's bundle alone refuses the root.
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
