#!/usr/bin/env bash
# Brings QtCore for Windows x86-64 (MinGW g++, posix threads) into a cache
# outside the clone and prints the folder that holds it (the Qt prefix, with
# lib/cmake/Qt5Core). The cache is keyed by the Qt source version, the
# configure line and the compiler's version: a second run takes seconds.
#
#   scripts/qt-mingw.sh            # prints e.g. ~/.cache/kestrin/qt-mingw/5.15.8+dfsg-11+deb12u3-1a2b3c4d5e6f
#   scripts/qt-mingw.sh --describe # prints what the build is made of (the cache key's text), builds nothing
#
# The source is Debian's own qtbase (with all of Debian's patches), fetched
# with apt-get source through a sources folder of this cache's own, so the
# machine's apt setup is left alone. Only src/corelib and the tools it needs
# are built. KESTRIN_QT_MINGW_CACHE moves the cache; KESTRIN_QT_MINGW_JOBS
# sets the build's parallelism (default: the number of cores);
# KESTRIN_DEBIAN_MIRROR and KESTRIN_DEBIAN_SECURITY_MIRROR name the archive.
# Debian packages: dpkg-dev qtbase5-dev-tools make perl python3 util-linux
# Debian packages: g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/setup-deps.sh"
source "$root/scripts/toolchain-cache.sh"
kestrin_require_packages dpkg-dev qtbase5-dev-tools make perl python3 util-linux \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

triple=x86_64-w64-mingw32
cache="${KESTRIN_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin/qt-mingw}"
jobs="${KESTRIN_QT_MINGW_JOBS:-$(nproc)}"

# The host tools (moc, rcc, qmake) come from Debian's qtbase5-dev-tools, so the
# source must be that very version.
qt_version="$(dpkg-query -W -f='${source:Version}' qtbase5-dev-tools)"
qt_upstream="${qt_version%%+*}"
qt_upstream="${qt_upstream%%-*}"

# Filled in with the prefix and the compiler folder below.
configure_options=(-xplatform win32-g++ -opensource -confirm-license -release -shared
    -nomake examples -nomake tests -no-gui -no-widgets -no-dbus -no-icu -no-opengl
    -no-feature-sql -no-feature-xml -no-feature-network -no-openssl
    -qt-zlib -qt-pcre -qt-doubleconversion -no-pch -silent
    # What neither the stand-in nor the tests use (they need QCoreApplication,
    # QObject, QTimer, QThread, QString, QByteArray and the event loop): less
    # to compile on the cold path.
    -no-feature-big_codecs -no-feature-mimetype -no-feature-statemachine
    -no-feature-animation -no-feature-itemmodel -no-feature-process
    -no-feature-sharedmemory -no-feature-systemsemaphore
    -no-feature-filesystemwatcher -no-feature-xmlstream -no-feature-commandlineparser)
# Qt's release flags are -O2 (-O3 for corelib); the tests need QtCore correct,
# not fast, and -O1 without debug information compiles it in far less time.
compile_flags=(-O1 -g0)
compiler_id="$("$triple-g++-posix" -v 2>&1 | tail -1)
$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
$(dpkg-query -W -f='${Version}' binutils-mingw-w64-x86-64)"
key_text="qtbase $qt_version
${configure_options[*]}
compiled with ${compile_flags[*]}
$compiler_id
corelib only, host tools from qtbase5-dev-tools"
if [ "${1:-}" = "--describe" ]; then
    printf '%s\n' "$key_text"
    exit 0
fi
key="$qt_version-$(sha256sum <<<"$key_text" | cut -c1-12)"
prefix="$cache/$key"

kestrin_cached_or_locked "$cache" "$key"

work="$cache/.work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
log="$work/build.log"
echo "Building QtCore $qt_version for $triple into $prefix (log: $log)" >&2
trap 'echo "QtCore build failed; the last lines of $log:" >&2; tail -40 "$log" >&2' ERR

# apt's own folders for this one source package.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
mirror="${KESTRIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${KESTRIN_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$apt_dir/sources.list.d/qtbase-src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
# With its own lists and cache folders, apt-get update locks only
# "$apt_dir/lists/lock" and apt-get source locks nothing: neither touches the
# system's lists lock or dpkg's locks, so this may run beside an install.
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt-get "${apt_options[@]}" update >>"$log" 2>&1
# dpkg-source applies every patch of debian/patches/series while unpacking.
(cd "$work" && apt-get "${apt_options[@]}" source --only-source \
    "qtbase-opensource-src=$qt_version") >>"$log" 2>&1
source_dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-opensource-src-*')"
applied="$(grep -cvE '^[[:space:]]*(#|$)' "$source_dir/debian/patches/series")"
[ "$(wc -l <"$source_dir/.pc/applied-patches")" -eq "$applied" ] ||
    { echo "not every Debian patch was applied" >&2; exit 1; }

# Qt's mkspec calls ${CROSS_COMPILE}g++ and friends: a folder of names that
# point at the posix flavour, so the win32 flavour (whose libstdc++-6.dll
# differs under the same name) is never picked up where both are installed.
# The compilers get compile_flags last, so they win over the mkspec's -O.
tools="$work/tools"
mkdir -p "$tools"
for tool in gcc g++; do
    printf '#!/bin/sh\nexec %q "$@" %s\n' "$(command -v "$triple-$tool-posix")" \
        "${compile_flags[*]}" >"$tools/$triple-$tool"
    chmod +x "$tools/$triple-$tool"
done
for tool in ar ranlib windres strip objcopy nm ld dlltool; do
    ln -s "$(command -v "$triple-$tool")" "$tools/$triple-$tool"
done

build_dir="$work/build"
mkdir -p "$build_dir"
# shellcheck disable=SC2129 # each step appends to the log as it runs
(cd "$build_dir" &&
    MAKEFLAGS="-j$jobs" "$source_dir/configure" "${configure_options[@]}" \
        -device-option "CROSS_COMPILE=$tools/$triple-" -prefix "$prefix") >>"$log" 2>&1
# The Makefiles of src/ come from qmake; then corelib and the tools it needs.
make -C "$build_dir" sub-src-qmake_all >>"$log" 2>&1
make -C "$build_dir/src" -j"$jobs" sub-corelib >>"$log" 2>&1
make -C "$build_dir/src/corelib" install >>"$log" 2>&1
# Qt5CoreConfigExtras.cmake reads mkspecs/win32-g++.
make -C "$build_dir" install_mkspecs >>"$log" 2>&1
"$triple-strip" --strip-unneeded "$prefix/bin/Qt5Core.dll"

# Qt's CMake files look for the host tools in the prefix.
for tool in qmake moc rcc; do
    ln -sf "/usr/lib/qt5/bin/$tool" "$prefix/bin/$tool"
done
printf '%s\n' "$key_text" >"$prefix/.complete"
trap - ERR
rm -rf "$work"
echo "QtCore ready in $prefix" >&2
echo "$prefix"
