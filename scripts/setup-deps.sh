#!/usr/bin/env bash
# The Debian packages the scripts need. Each script names its own in header
# lines of the form "# Debian packages: pkg1 pkg2 ...", a test stage also those
# of every script it sources or runs; scripts/test.sh installs what the stages
# it runs declare, once, before any of them starts.
#   source scripts/setup-deps.sh
#   kestrin_require_packages PKG...   makes sure PKGs are installed. Under the
#       test command (KESTRIN_PACKAGES_READY=1) it only checks, and a missing
#       one fails the script with one line: its header lines declared too
#       little. Otherwise it is kestrin_install_packages.
#   kestrin_install_packages PKG...   as root, installs the missing ones in one
#       apt-get call (apt-get update first when the package lists are empty or
#       stale); as another user, prints the line to run and stops.
#   kestrin_declared_packages FILE... the names FILEs' header lines declare.

# What the library, the stand-in, the sample host and the tests need (python3:
# the install writes its third-party notices with scripts/legal.py).
# shellcheck disable=SC2034 # read by the scripts that source this file
KESTRIN_BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils python3)

kestrin_declared_packages() {
    sed -n 's/^# Debian packages:[[:space:]]*//p' "$@" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

# The PKGs that are not installed, one a line. Node from another packaging
# counts as installed when its commands are on PATH: NodeSource's nodejs ships
# npm itself and conflicts with Debian's npm.
_kestrin_missing_packages() {
    local pkg
    for pkg in "$@"; do
        case "$pkg" in
        nodejs) ! command -v node >/dev/null 2>&1 || continue ;;
        npm) ! command -v npm >/dev/null 2>&1 || continue ;;
        esac
        [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = 'install ok installed' ] ||
            echo "$pkg"
    done | sort -u
}

# Whether apt-get update must run before PKGs can be installed: no package
# list at all, none fetched in the last day, or a PKG that no list offers.
_kestrin_lists_need_update() {
    local lists=/var/lib/apt/lists pkg
    eval "$(apt-config shell lists Dir::State::Lists/d 2>/dev/null)" || true
    [ -n "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 -print -quit 2>/dev/null)" ] ||
        return 0
    for pkg in "$@"; do
        case "$(apt-cache policy "$pkg" 2>/dev/null)" in
        *'Candidate: (none)'* | '') return 0 ;;
        esac
    done
    return 1
}

kestrin_install_packages() {
    local absent apt_options=(-o DPkg::Lock::Timeout=900)
    mapfile -t absent < <(_kestrin_missing_packages "$@")
    [ ${#absent[@]} -eq 0 ] && return 0
    local update=false
    ! _kestrin_lists_need_update "${absent[@]}" || update=true
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${absent[*]}. Install them with:" >&2
        if "$update"; then
            echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${absent[*]}" >&2
        else
            echo "  sudo apt-get install -y --no-install-recommends ${absent[*]}" >&2
        fi
        exit 1
    fi
    echo "Installing: ${absent[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    if "$update"; then
        apt-get "${apt_options[@]}" update || exit 1
    fi
    apt-get "${apt_options[@]}" install -y --no-install-recommends "${absent[@]}" || exit 1
}

kestrin_require_packages() {
    if [ "${KESTRIN_PACKAGES_READY:-}" != 1 ]; then
        kestrin_install_packages "$@"
        return
    fi
    local absent
    mapfile -t absent < <(_kestrin_missing_packages "$@")
    [ ${#absent[@]} -eq 0 ] && return 0
    echo "Missing Debian packages: ${absent[*]}, needed by ${BASH_SOURCE[1]#"${KESTRIN_ROOT:-}/"};" \
        "the test command installs only what its stages' \"# Debian packages:\" lines declare" >&2
    exit 1
}
