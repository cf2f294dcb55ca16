#!/usr/bin/env bash
# Licences, notices and bills of materials of every package and install, read
# as a reviewer gets them: the Linux install, the Windows install, the Linux
# and the win_amd64 wheel, the npm tarball with both platforms and the .nupkg
# with both, all made from the main build and the shared Windows build. Each
# must hold the project's LICENSE and a THIRD-PARTY-NOTICES.txt that lists
# every component of another author it ships with that component's version
# and full licence text; every file must belong to a listed component; each
# ecosystem's own licence field must name the file; the bill of materials
# (scripts/sbom.sh) must list every file with its SHA-256, component and
# licence. Then the checker is shown to catch each fault it is there for.
# Debian packages: python3 python3-pip python3-setuptools python3-wheel binutils unzip base-files
# Debian packages: libqt5core5a gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
# Debian packages: wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux
# Debian packages: libbenchmark-dev libicu-dev libssl-dev nodejs npm perl procps
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/windows-env.sh"
source "$KESTRIN_ROOT/scripts/dotnet-env.sh"
kestrin_stage_work
legal() { python3 "$KESTRIN_ROOT/scripts/legal.py" "$@"; }

windows_prefix=""
packs_everything() {
    windows_prefix="$(kestrin_windows_prefix)" &&
        cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$work/linux-install" >/dev/null &&
        "$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/dist" &&
        "$KESTRIN_ROOT/scripts/python-wheel.sh" --windows "$KESTRIN_MAIN_BUILD" "$work/dist" &&
        "$KESTRIN_ROOT/scripts/node-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist" "$windows_prefix" &&
        if kestrin_dotnet_available; then
            kestrin_dotnet_setup "$work/dotnet" &&
                "$KESTRIN_ROOT/scripts/dotnet-package.sh" "$KESTRIN_MAIN_BUILD" "$work/dist" "$windows_prefix/bin"
        fi
}
kestrin_check "every package and install is made" packs_everything
kestrin_checks_stop_if_failed 72-licences-sbom
# The Windows install is shared by the stages; this one reads a copy of it.
cp -a "$windows_prefix" "$work/windows-install"

packages=("$work/linux-install" "$work/windows-install" "$work"/dist/*.whl "$work"/dist/*.tgz)
kestrin_dotnet_available && packages+=("$work"/dist/*.nupkg)

# The tool's bill of materials, then the whole reading of the package.
package_holds_licence_notices_and_bill() {
    "$KESTRIN_ROOT/scripts/sbom.sh" "$1" "$work/bill.spdx.json" "$(basename "$1")" 0.0.0 &&
        legal check "$1" --sbom "$work/bill.spdx.json"
}
for package in "${packages[@]}"; do
    kestrin_check "licence, notices and bill of materials: $(basename "$package")" \
        package_holds_licence_notices_and_bill "$package"
done

# Each ecosystem names the licence file its own way.
wheel_metadata_names_the_files() {
    local wheel
    for wheel in "$work"/dist/*.whl; do
        unzip -p "$wheel" '*.dist-info/METADATA' >"$work/METADATA" &&
            grep -x 'License-File: LICENSE' "$work/METADATA" &&
            grep -x 'License-File: THIRD-PARTY-NOTICES.txt' "$work/METADATA" || return 1
    done
}
npm_license_field_names_the_file() {
    tar -xzOf "$work"/dist/*.tgz package/package.json |
        node -e 'const p = JSON.parse(require("fs").readFileSync(0)); if (p.license !== "SEE LICENSE IN LICENSE") process.exit(1)'
}
nuspec_has_the_licence_file() {
    unzip -p "$work"/dist/*.nupkg '*.nuspec' | grep -F '<license type="file">LICENSE</license>'
}
kestrin_check "wheels: License-File names LICENSE and the notices" wheel_metadata_names_the_files
kestrin_check "npm: license is SEE LICENSE IN LICENSE" npm_license_field_names_the_file
if kestrin_dotnet_available; then
    kestrin_check "nupkg: the nuspec's licence is the file LICENSE" nuspec_has_the_licence_file
fi

# QtCore's notice says where its exact source is and how to replace the DLL.
qt_notice_gives_source_and_replacing() {
    local notices="$work/windows-install/share/doc/DorvKestrinMemberServiceSDK/THIRD-PARTY-NOTICES.txt"
    grep -F "apt-get source qtbase-opensource-src=$(dpkg-query -W -f='${Version}' qtbase5-dev-tools)" "$notices" &&
        grep -F -- "-no-feature-network" "$notices" &&
        grep -x "Replacing it:" "$notices"
}
kestrin_check "QtCore's notice: its source, the build's options, how to replace it" qt_notice_gives_source_and_replacing

# The faults the checker is there for, each planted in a copy of the Windows
# install: "name|how the copy is changed|what the checker must say".
doc=share/doc/DorvKestrinMemberServiceSDK
faults=(
    "a DLL added without a notice|add_dll|bin/zlib1.dll: belongs to no listed component"
    "a licence text cut from the notices|cut_exception|lack GCC runtime libraries for MinGW-w64 (libstdc++-6.dll, libgcc_s_seh-1.dll)'s licence text: GCC Runtime Library Exception"
    "a shipped component left out of the notices|drop_qt|do not list Qt 5 Core (Qt5Core.dll)"
    "no LICENSE|drop_licence|no LICENSE in the package"
    "a file changed after its bill of materials|change_byte|gives bin/DorvNetwork.dll another SHA-256"
)
add_dll() { cp "$1/bin/DorvNetwork.dll" "$1/bin/zlib1.dll"; }
cut_exception() {
    python3 - "$1/$doc/THIRD-PARTY-NOTICES.txt" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
start = text.index("--- GCC Runtime Library Exception")
end = text.index("\n=====", start)
open(path, "w", encoding="utf-8").write(text[:start] + text[end:])
PY
}
drop_qt() { sed -i 's/^Component: Qt 5 Core (Qt5Core.dll)$/Component: (removed)/' "$1/$doc/THIRD-PARTY-NOTICES.txt"; }
drop_licence() { rm "$1/$doc/LICENSE"; }
change_byte() { printf 'X' | dd of="$1/bin/DorvNetwork.dll" bs=1 seek=4096 conv=notrunc status=none; }

checker_catches() {
    local change="$1" expected="$2" copy="$work/planted"
    rm -rf "$copy" && cp -a "$work/windows-install" "$copy" &&
        "$KESTRIN_ROOT/scripts/sbom.sh" "$copy" "$work/planted.spdx.json" planted 0.0.0 &&
        "$change" "$copy" || return 1
    if legal check "$copy" --sbom "$work/planted.spdx.json" >"$work/planted.out" 2>&1; then
        echo "the checker passed the planted fault"
        return 1
    fi
    cat "$work/planted.out"
    grep -F -- "$expected" "$work/planted.out"
}
for fault in "${faults[@]}"; do
    IFS='|' read -r name change expected <<<"$fault"
    kestrin_check "the checker fails on $name" checker_catches "$change" "$expected"
done

kestrin_checks_done 72-licences-sbom
