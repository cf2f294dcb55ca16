# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 63: its variables are the stage's
# Stage 63's samples: the package carries them, and each is published
# self-contained for win-x64 with the driver beside it.

packs_samples() {
    local fw file
    "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/feed" "$windows_prefix/bin" &&
        mkdir -p "$work/unpacked" && (cd "$work/unpacked" && unzip -q "$nupkg") &&
        for fw in "${frameworks[@]}"; do
            for file in "$KESTRIN_ROOT/examples/dotnet-$fw"/*; do
                cmp "$file" "$work/unpacked/samples/dotnet-$fw/$(basename "$file")" || return 1
            done
        done
}

# The samples as a user copies them out of the package, with the driver
# beside them; both restore from one package folder (dotnet-env.sh).
publishes() {
    local fw="$1" app="$work/apps/$1"
    mkdir -p "$app/src" &&
        cp "$work/unpacked/samples/dotnet-$fw"/* "$app/src/" &&
        cp "$KESTRIN_ROOT/tests/bindings/dotnet/Desktop/SampleDriver.cs" \
            "$KESTRIN_ROOT/tests/bindings/dotnet/Desktop/${driver[$fw]}" "$app/src/" &&
        (cd "$app/src" && dotnet publish -c Release -r win-x64 --self-contained -p:EnableWindowsTargeting=true \
            -p:KestrinVersion="$version" -o "$app/out") >"$app/publish.log" 2>&1 &&
        [ -f "$app/out/${exe[$fw]}" ] && [ -f "$app/out/DorvKestrinMemberServiceSDK.dll" ] ||
        { cat "$app/publish.log"; return 1; }
}
