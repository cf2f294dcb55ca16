# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 24: its variables are the stage's
# Stage 24's packages: the wheel, npm and NuGet packages state the version,
# and the Linux sample reads the version of the library each ships.

wheel_states_it() {
    local wheel
    wheel="$(bash "$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/wheel" | tail -1)" &&
        same_version "wheel $(basename "$wheel")" \
            "$(unzip -p "$wheel" '*.dist-info/METADATA' | sed -n 's/^Version: //p')"
}

npm_package_states_it() {
    local tarball
    tarball="$(bash "$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/npm" | tail -1)" &&
        same_version "npm $(basename "$tarball")" \
            "$(tar -xOzf "$tarball" package/package.json | node -p 'JSON.parse(require("fs").readFileSync(0)).version')"
}

# In a subshell: dotnet's settings and scratch folder (kestrin_dotnet_setup)
# stay with this check and go with $work.
nuget_package_states_it() (
    local nupkg
    kestrin_dotnet_available || { echo "dotnet (the .NET SDK) is not on PATH"; return 1; }
    kestrin_dotnet_setup "$work/dotnet"
    nupkg="$(bash "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/nuget" | tail -1)" &&
        same_version "NuGet $(basename "$nupkg")" \
            "$(unzip -p "$nupkg" '*.nuspec' | sed -n 's:.*<version>\(.*\)</version>.*:\1:p' | head -1)"
)

# The Linux sample against the library a package ships, under the package's
# file name: preloaded, it is the SDK the program's SONAME finds.
# "package|its file in dist (a pattern)|the library inside it"
package_libraries=(
    "the wheel|wheel/*.whl|kestrin_member_service/libDorvKestrinMemberServiceSDK.so.$major"
    "the npm package|npm/*.tgz|package/prebuilds/linux-x64/libDorvKestrinMemberServiceSDK.so.$major"
    "the NuGet package|nuget/*.nupkg|runtimes/linux-x64/native/libDorvKestrinMemberServiceSDK.so"
)
linux_sample_reads_the_package_library() { # N PATTERN LIBRARY
    local package unpacked="$work/unpacked-$1" output
    package="$(compgen -G "$work/$2" | head -n 1)"
    [ -n "$package" ] || { echo "no package $2 was made"; return 1; }
    mkdir -p "$unpacked" || return 1
    case "$package" in
    *.tgz) tar -xzf "$package" -C "$unpacked" ;;
    *) unzip -q "$package" -d "$unpacked" ;;
    esac || return 1
    [ -f "$unpacked/$3" ] || { echo "$(basename "$package") holds no $3"; return 1; }
    output="$(LD_PRELOAD="$unpacked/$3" "$work/version_linux")" || { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($(realpath "$unpacked/$3"))" ]
}
