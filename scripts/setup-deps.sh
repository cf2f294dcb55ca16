#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it
# installs what is missing with apt-get; as another user it prints the exact
# apt-get line and stops.
#   source scripts/setup-deps.sh; kestrin_require_packages pkg...
kestrin_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
        apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# What the library, the stand-in, the sample host and the tests need (python3:
# the install writes its third-party notices with scripts/legal.py).
KESTRIN_BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev libgtest-dev binutils python3)
