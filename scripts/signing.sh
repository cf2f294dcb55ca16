# shellcheck shell=bash
# Authenticode signing of Windows DLLs (osslsigncode) and NuGet package
# signing (dotnet nuget sign), with their verification. Source it, then:
#   kestrin_sign_setup WORK    takes the certificate from the environment:
#                              KESTRIN_SIGN_CERT (PEM, the signing certificate
#                              and any intermediates) with KESTRIN_SIGN_KEY (its
#                              PEM private key), or KESTRIN_SIGN_PFX (PKCS#12)
#                              with KESTRIN_SIGN_PFX_PASSWORD; KESTRIN_SIGN_CA
#                              (PEM) the roots to verify against (default: the
#                              system's); KESTRIN_SIGN_TIMESTAMP_URL an RFC 3161
#                              timestamp server (default: none). Returns 1 when
#                              no certificate is given.
#   kestrin_sign_dll FILE      signs FILE in place, then verifies it
#   kestrin_verify_dll FILE    verifies FILE's signature against the roots
#   kestrin_sign_nupkg FILE    signs the package in place, then verifies it
#   kestrin_verify_nupkg FILE  verifies the package's signature
# The key material is copied only into WORK/signing (mode 0700) and handed to
# the tools as files; the PKCS#12 file dotnet needs gets a random password of
# its own, so no password the caller holds appears on a command line.
#
# NuGet on Linux trusts only the roots of the .NET SDK's own bundle
# (sdk/VERSION/trustedroots/codesignctl.pem), for signing and verifying alike.
# When KESTRIN_SIGN_CA is given, dotnet runs from WORK/signing/dotnet: a view
# of the installed .NET whose SDK folder has its own copies of the SDK's top
# files and a bundle that holds the SDK's roots and KESTRIN_SIGN_CA's; the
# installed .NET is left as it is.

kestrin_sign_setup() {
    local dir="$1/signing"
    _kestrin_sign_dir="$dir"
    [ -n "${KESTRIN_SIGN_CERT:-}${KESTRIN_SIGN_PFX:-}" ] || return 1
    rm -rf "$dir" && mkdir -p "$dir" && chmod 700 "$dir" || return 2
    if [ -n "${KESTRIN_SIGN_PFX:-}" ]; then
        [ -f "$KESTRIN_SIGN_PFX" ] || { echo "KESTRIN_SIGN_PFX names no file" >&2; return 2; }
        KESTRIN_SIGN_PFX_PASSWORD="${KESTRIN_SIGN_PFX_PASSWORD:-}" \
            openssl pkcs12 -in "$KESTRIN_SIGN_PFX" -passin env:KESTRIN_SIGN_PFX_PASSWORD \
            -nokeys -out "$dir/cert.pem" &&
            KESTRIN_SIGN_PFX_PASSWORD="${KESTRIN_SIGN_PFX_PASSWORD:-}" \
                openssl pkcs12 -in "$KESTRIN_SIGN_PFX" -passin env:KESTRIN_SIGN_PFX_PASSWORD \
                -nocerts -nodes -out "$dir/key.pem" || return 2
    else
        [ -f "$KESTRIN_SIGN_CERT" ] && [ -f "${KESTRIN_SIGN_KEY:-}" ] ||
            { echo "KESTRIN_SIGN_CERT and KESTRIN_SIGN_KEY must name PEM files" >&2; return 2; }
        cp "$KESTRIN_SIGN_CERT" "$dir/cert.pem" && cp "$KESTRIN_SIGN_KEY" "$dir/key.pem" || return 2
    fi
    _kestrin_sign_ca="${KESTRIN_SIGN_CA:-/etc/ssl/certs/ca-certificates.crt}"
    [ -f "$_kestrin_sign_ca" ] || { echo "no roots to verify against: $_kestrin_sign_ca" >&2; return 2; }
    # dotnet nuget sign takes a PKCS#12 file and its password on the command line.
    _kestrin_sign_pfx_password="$(openssl rand -hex 24)" &&
        KESTRIN_PFX_PASSWORD="$_kestrin_sign_pfx_password" openssl pkcs12 -export \
            -in "$dir/cert.pem" -inkey "$dir/key.pem" -out "$dir/sign.pfx" \
            -passout env:KESTRIN_PFX_PASSWORD || return 2
    _kestrin_sign_dotnet="$(command -v dotnet || true)"
    if [ -n "${KESTRIN_SIGN_CA:-}" ] && [ -n "$_kestrin_sign_dotnet" ]; then
        _kestrin_dotnet_trusting "$KESTRIN_SIGN_CA" "$dir/dotnet" || return 2
        _kestrin_sign_dotnet="$dir/dotnet/dotnet"
    fi
}

# A view of the installed .NET in DIR whose SDK trusts the roots of CA too.
_kestrin_dotnet_trusting() {
    local ca="$1" view="$2" real sdk version entry
    real="$(dirname "$(readlink -f "$(command -v dotnet)")")"
    version="$(dotnet --version)" || return 1
    sdk="$real/sdk/$version"
    [ -f "$sdk/trustedroots/codesignctl.pem" ] || { echo "no trust bundle in $sdk" >&2; return 1; }
    mkdir -p "$view/sdk/$version/trustedroots" || return 1
    cp "$real/dotnet" "$view/dotnet" || return 1
    for entry in "$real"/*; do
        case "$(basename "$entry")" in dotnet | sdk) ;; *) ln -s "$entry" "$view/" || return 1 ;; esac
    done
    # The host resolves links, so the SDK's own files are copies: from them the
    # SDK finds its folder, and its bundle in it.
    for entry in "$sdk"/*; do
        if [ -d "$entry" ]; then
            [ "$(basename "$entry")" = trustedroots ] || ln -s "$entry" "$view/sdk/$version/" || return 1
        else
            cp "$entry" "$view/sdk/$version/" || return 1
        fi
    done
    cat "$sdk/trustedroots/codesignctl.pem" "$ca" >"$view/sdk/$version/trustedroots/codesignctl.pem" &&
        cp "$sdk/trustedroots/timestampctl.pem" "$view/sdk/$version/trustedroots/"
}

kestrin_sign_dll() {
    local file="$1" timestamp=()
    [ -z "${KESTRIN_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$KESTRIN_SIGN_TIMESTAMP_URL")
    osslsigncode sign -certs "$_kestrin_sign_dir/cert.pem" -key "$_kestrin_sign_dir/key.pem" \
        -h sha256 -n "DorvKestrinMemberServiceSDK" "${timestamp[@]}" \
        -in "$file" -out "$file.signed" >/dev/null &&
        mv -f "$file.signed" "$file" &&
        kestrin_verify_dll "$file"
}

kestrin_verify_dll() {
    osslsigncode verify -CAfile "$_kestrin_sign_ca" -in "$1" >"$_kestrin_sign_dir/verify.log" 2>&1 ||
        { cat "$_kestrin_sign_dir/verify.log" >&2; return 1; }
}

_kestrin_nuget() {
    DOTNET_ROOT="$(dirname "$_kestrin_sign_dotnet")" DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 \
        NUGET_CERT_REVOCATION_MODE="${NUGET_CERT_REVOCATION_MODE:-offline}" \
        "$_kestrin_sign_dotnet" nuget "$@"
}

kestrin_sign_nupkg() {
    local timestamp=()
    [ -n "$_kestrin_sign_dotnet" ] || { echo "signing a NuGet package needs the .NET SDK (dotnet)" >&2; return 1; }
    [ -z "${KESTRIN_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(--timestamper "$KESTRIN_SIGN_TIMESTAMP_URL")
    _kestrin_nuget sign "$1" --certificate-path "$_kestrin_sign_dir/sign.pfx" \
        --certificate-password "$_kestrin_sign_pfx_password" "${timestamp[@]}" --overwrite \
        >"$_kestrin_sign_dir/nuget-sign.log" 2>&1 ||
        { cat "$_kestrin_sign_dir/nuget-sign.log" >&2; return 1; }
    kestrin_verify_nupkg "$1"
}

kestrin_verify_nupkg() {
    _kestrin_nuget verify --all "$1" >"$_kestrin_sign_dir/nuget-verify.log" 2>&1 ||
        { cat "$_kestrin_sign_dir/nuget-verify.log" >&2; return 1; }
}
