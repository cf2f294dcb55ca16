#!/usr/bin/env bash
# What the .NET stages share, sourced after scripts/stage-checks.sh:
#   kestrin_dotnet_available   whether the .NET SDK (dotnet) is on PATH; it
#                              is no Debian package, so a machine may lack it
#   kestrin_dotnet_setup WORK  quiet dotnet, a package folder of WORK's own
#                              (a package packed again under the same version
#                              is never taken from an earlier run's copy), and
#                              WORK/nuget.config naming the folder feed
#                              WORK/feed, for every project below WORK;
#                              dotnet's and NuGet's scratch files in WORK/tmp,
#                              so that they go when WORK goes
#   kestrin_dotnet_package_version BUILD
#                              the NuGet package's version made from BUILD
#                              (its development form in a git checkout)
#   kestrin_dotnet_session_host DIR PACKAGE VERSION
#                              the readme's session as a host project of its
#                              own in DIR (SessionHost.csproj, Program.cs),
#                              warnings as errors, for publishing
kestrin_dotnet_available() {
    command -v dotnet >/dev/null 2>&1
}

kestrin_dotnet_setup() {
    local dir="$1"
    export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
    export DOTNET_CLI_WORKLOAD_UPDATE_NOTIFY_DISABLE=1 MSBUILDDISABLENODEREUSE=1
    export NUGET_PACKAGES="$dir/nuget-packages"
    # No compiler server left running after the stage, holding its folder.
    export UseSharedCompilation=false
    export TMPDIR="$dir/tmp"
    mkdir -p "$dir/feed" "$NUGET_PACKAGES" "$TMPDIR"
    # The machine's own folder of test packages, where it has one, saves
    # fetching them; the registry named by the user's NuGet settings stays.
    local machine=""
    [ ! -d /opt/nuget/packages ] || machine='    <add key="machine-packages" value="/opt/nuget/packages" />'
    cat >"$dir/nuget.config" <<CONFIG
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <packageSources>
    <add key="kestrin-feed" value="$dir/feed" />
$machine
  </packageSources>
</configuration>
CONFIG
}

# The repository's root, for a caller outside the test command too.
kestrin_dotnet_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kestrin_dotnet_package_version() {
    local version
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")"
    "$kestrin_dotnet_root/scripts/package-version.sh" semver "$version"
}

kestrin_dotnet_session_host() {
    mkdir -p "$1" &&
        cat >"$1/SessionHost.csproj" <<PROJECT &&
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <TargetFramework>net10.0</TargetFramework>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <InvariantGlobalization>true</InvariantGlobalization>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="$2" Version="$3" />
  </ItemGroup>
</Project>
PROJECT
        cp "$kestrin_dotnet_root/dotnet/ExampleSession.cs" "$1/Program.cs"
}
