# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 73: its variables are the stage's
# Stage 73's whole release from the tagged clone, and what its dist/ holds.

# The whole release, tagged as docs/release.md says, with a TMPDIR of its own
# that must be empty when it has ended.
release_from_tagged_clone() {
    clone_reset && git -C "$clone" tag -a "v$version" -m "Release $version" || return 1
    release_in_clone release || { tail -40 "$work/release.log"; return 1; }
    sed -n '/^== dist/,$p' "$work/release.log"
}
release_leaves_nothing_in_tmpdir() {
    local left
    left="$(find "$work/release-tmp" -mindepth 1 -maxdepth 1 -printf '%f (%y)\n')"
    [ -z "$left" ] || { echo "left in TMPDIR:"; echo "$left"; return 1; }
}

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
