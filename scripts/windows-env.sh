# shellcheck shell=bash
# The Windows x86-64 build and wine, for the stages that run Windows programs.
# Source it after KESTRIN_ROOT (and, in a full run, KESTRIN_MAIN_BUILD) is set:
#   source "$KESTRIN_ROOT/scripts/windows-env.sh"
#   prefix="$(kestrin_windows_prefix)"   # the installed Windows build
#   kestrin_wine_prefix "$work/wine"     # a fresh wine prefix, exported
#   trap kestrin_wine_stop EXIT          # ends every wineserver started here
#   kestrin_windows_path FILE            # C:\... / Z:\... form of FILE
# The build is shared by every stage of a run: KESTRIN_WINDOWS_BUILD_DIR
# (default "$KESTRIN_MAIN_BUILD-windows", or "$KESTRIN_ROOT/build-windows")
# holds build/ and the installed prefix/, and a lock on it makes stages that
# run side by side build it once.
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
# Debian packages: binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev
# Debian packages: util-linux procps
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux procps

kestrin_windows_triple=x86_64-w64-mingw32
if [ -n "${KESTRIN_WINDOWS_BUILD_DIR:-}" ]; then
    :
elif [ -n "${KESTRIN_MAIN_BUILD:-}" ]; then
    KESTRIN_WINDOWS_BUILD_DIR="$KESTRIN_MAIN_BUILD-windows"
else
    KESTRIN_WINDOWS_BUILD_DIR="$KESTRIN_ROOT/build-windows"
fi
KESTRIN_WINDOWS_BUILD_DIR="$(realpath -m "$KESTRIN_WINDOWS_BUILD_DIR")"
export KESTRIN_WINDOWS_BUILD_DIR
# The build tree (its tests run under wine through "$kestrin_windows_build/run-windows")
# and the install prefix that kestrin_windows_prefix prints.
kestrin_windows_build="$KESTRIN_WINDOWS_BUILD_DIR/build"
kestrin_windows_install="$KESTRIN_WINDOWS_BUILD_DIR/prefix"

# wine without its preloader (Debian's wine 8 ships none) now and then fails
# to start a process: the kernel's address randomisation can put a mapping
# where wine must place Windows' fixed ranges, and the process dies at once
# ("failed to map the shared user data", status 1, no output), about one
# process in 450 here. Every wine command run through the folder below starts
# with address randomisation off (inherited by the processes it starts), so
# each process gets the same layout. kestrin_wine_prefix puts the folder first
# on PATH; the build's test runner calls it by its path.
kestrin_wine_bin="$KESTRIN_WINDOWS_BUILD_DIR/wine-bin"
_kestrin_wine_tools() {
    local name real search=":$PATH:"
    search="${search//:$kestrin_wine_bin:/:}"
    search="${search#:}"
    search="${search%:}"
    mkdir -p "$kestrin_wine_bin" || return 1
    # wineboot, winepath and the other tools run wine-stable from PATH.
    for name in wine wine-stable; do
        real="$(PATH="$search" command -v "$name")" || { echo "no $name on PATH" >&2; return 1; }
        # shellcheck disable=SC2016 # the wrapper script's own expansions
        printf '#!/bin/sh\nexec setarch "$(uname -m)" -R '"'%s'"' "$@"\n' "$real" >"$kestrin_wine_bin/$name.new.$$" &&
            chmod +x "$kestrin_wine_bin/$name.new.$$" &&
            mv -f "$kestrin_wine_bin/$name.new.$$" "$kestrin_wine_bin/$name" || return 1
    done
    case ":$PATH:" in
    *":$kestrin_wine_bin:"*) ;;
    *) export PATH="$kestrin_wine_bin:$PATH" ;;
    esac
}

# The Windows form of a path under / as wine's Z: drive shows it, without
# starting wine (the build's test runner needs it before any prefix exists).
_kestrin_z_path() {
    local path
    path="$(realpath -m "$1")"
    printf 'Z:%s\n' "${path//\//\\}"
}

# What CMake and CTest run Windows programs through: wine in the caller's
# WINEPREFIX (made by kestrin_wine_prefix), with the build tree's DLL folders
# (the SDK's, the stand-in's, QtCore's, the compiler runtime's) on WINEPATH.
_kestrin_write_test_runner() {
    local qt_prefix="$1" runner="$kestrin_windows_build/run-windows" dir search="" gxx
    gxx="$kestrin_windows_triple-g++-posix"
    for dir in "$kestrin_windows_build/src" "$kestrin_windows_build/standin" "$qt_prefix/bin" \
        "$(dirname "$(realpath "$("$gxx" -print-file-name=libstdc++-6.dll)")")" \
        "$(dirname "$(realpath "$("$gxx" -print-file-name=libwinpthread-1.dll)")")"; do
        search+="${search:+;}$(_kestrin_z_path "$dir")"
    done
    mkdir -p "$kestrin_windows_build" && _kestrin_wine_tools || return 1
    cat >"$runner.new" <<RUNNER
#!/bin/sh
# Runs a Windows program of this build tree under wine.
: "\${WINEPREFIX:?run-windows: no WINEPREFIX (make one with kestrin_wine_prefix)}"
export WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;mscoree,mshtml='
export WINEPATH='$search'
exec '$kestrin_wine_bin/wine' "\$@"
RUNNER
    chmod +x "$runner.new"
    if cmp -s "$runner.new" "$runner"; then rm -f "$runner.new"; else mv "$runner.new" "$runner"; fi
}

_kestrin_windows_build_and_install() {
    local qt_prefix gtest_prefix main_key="${KESTRIN_MAIN_BUILD:-}/kestrin/rc4-key.txt"
    qt_prefix="$(bash "$KESTRIN_ROOT/scripts/qt-mingw.sh" | tail -1)" &&
        gtest_prefix="$(bash "$KESTRIN_ROOT/scripts/gtest-mingw.sh" | tail -1)" &&
        _kestrin_write_test_runner "$qt_prefix" || return 1
    # The main build's key, so that outputs can be compared byte for byte.
    if [ -n "${KESTRIN_MAIN_BUILD:-}" ] && [ -f "$main_key" ] &&
        ! cmp -s "$main_key" "$kestrin_windows_build/kestrin/rc4-key.txt"; then
        mkdir -p "$kestrin_windows_build/kestrin" &&
            cp -p "$main_key" "$kestrin_windows_build/kestrin/rc4-key.txt" || return 1
    fi
    # Tests are listed when CTest runs them (PRE_TEST), under the caller's
    # wine prefix, so that building needs no wine at all.
    cmake -S "$KESTRIN_ROOT" -B "$kestrin_windows_build" \
        -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRIN_STANDIN_SERVICE=ON \
        -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$kestrin_windows_build/run-windows" \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
        -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
        -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DCMAKE_INSTALL_PREFIX="$kestrin_windows_install" &&
        cmake --build "$kestrin_windows_build" -j "$(nproc)" &&
        cmake --install "$kestrin_windows_build"
}

# Builds and installs the Windows build when it is missing or out of date and
# prints the install prefix. The build's output goes to build.log in the build
# folder; on failure its last lines go to standard error.
kestrin_windows_prefix() {
    local log="$KESTRIN_WINDOWS_BUILD_DIR/build.log" status=0
    mkdir -p "$KESTRIN_WINDOWS_BUILD_DIR" || return 1
    {
        flock 8 &&
            { _kestrin_windows_build_and_install >"$log" 2>&1 || status=$?; }
    } 8>"$KESTRIN_WINDOWS_BUILD_DIR/.lock"
    if [ "$status" -ne 0 ]; then
        echo "The Windows build failed; the last lines of $log:" >&2
        tail -60 "$log" >&2
        return "$status"
    fi
    echo "$kestrin_windows_install"
}

# A stage's check that the Windows build is installed: sets windows_prefix to
# its install prefix (building it first when needed) and fails unless the
# SDK's DLL is in its bin/.
kestrin_windows_installed() {
    # shellcheck disable=SC2034 # for the stage
    windows_prefix="$(kestrin_windows_prefix | tail -1)" && [ -f "$windows_prefix/bin/DorvKestrinMemberServiceSDK.dll" ]
}

# The prefixes made so far, for kestrin_wine_stop. (Call kestrin_wine_prefix
# in the stage's own shell, not in a $(...) subshell, so that it is recorded.)
kestrin_wine_prefixes=()

# Makes a fresh wine prefix in DIR and exports it with a quiet, headless wine:
# no debugger (a crash ends the program with a failure status instead of a
# register dump and status 0), no .NET or browser engine installers, no
# display (wine's null graphics driver: Qt's event loop makes a message window,
# which must not wait for a display), Windows 10 (Windows Node needs it).
# The prefix's wineserver stays up until kestrin_wine_stop, and the prefix is
# booted to the end here, so that no test's process races its set-up.
kestrin_wine_prefix() {
    local dir="$1"
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    dir="$(cd "$dir" && pwd)"
    export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;mscoree,mshtml='
    unset DISPLAY WINEPATH
    _kestrin_wine_tools || return 1
    kestrin_wine_prefixes+=("$dir")
    wineserver -p || return 1
    wineboot -i >/dev/null 2>&1 || return 1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
        wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 &&
        _kestrin_wine_desktop "$dir"
}

# The pids of the wine processes of prefix DIR whose command line matches
# PATTERN (as pgrep -f reads it).
_kestrin_wine_pids() {
    local pid
    for pid in $(pgrep -u "$(id -u)" -f "$1"); do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -Fx "WINEPREFIX=$2" >/dev/null &&
            echo "$pid"
    done
}

# The pid of the desktop process (explorer.exe /desktop) of prefix DIR, if any.
kestrin_wine_desktop_pids() {
    _kestrin_wine_pids 'explorer\.exe /desktop' "$1"
}

# wine starts the desktop process (explorer.exe /desktop) from the first
# program that needs a window (Qt's event loop makes one), and that process
# keeps a copy of every file descriptor the program had: a test's output pipe
# then stays open until the desktop ends, which is not while other programs
# use it, and the test runner waits for the end of that output long after
# the test has passed. So the desktop is started here, from a windowed
# program that stays up with the wineserver (it keeps the desktop in use)
# and has nothing open but /dev/null. A desktop that booting the prefix
# started came up before the null graphics driver was chosen and cannot make
# windows: it is awaited to its end first (it ends a moment after its last
# user), and a window that still finds no driver is started again.
_kestrin_wine_desktop() {
    local dir="$1" attempt tries
    for ((tries = 0; tries < 300; tries++)); do
        [ -z "$(kestrin_wine_desktop_pids "$dir")" ] && break
        sleep 0.1
    done
    for ((attempt = 0; attempt < 5; attempt++)); do
        (
            for fd in "/proc/$BASHPID/fd/"*; do
                fd="${fd##*/}"
                [ "$fd" -gt 2 ] && eval "exec $fd>&-"
            done
            exec wine notepad.exe </dev/null >/dev/null 2>&1
        ) &
        for ((tries = 0; tries < 300; tries++)); do
            [ -n "$(kestrin_wine_desktop_pids "$dir")" ] && break
            sleep 0.1
        done
        sleep 1
        [ -n "$(_kestrin_wine_pids 'notepad\.exe' "$dir")" ] &&
            [ -n "$(kestrin_wine_desktop_pids "$dir")" ] && return 0
    done
    echo "no window holds the wine desktop of $dir" >&2
    return 1
}

# Ends the wineserver and every wine process of each prefix made so far. A
# process that hangs in its own exit has already left the wineserver, which
# cannot end it, so any wine process still running in one of the prefixes is
# ended by its id.
kestrin_wine_stop() {
    local p pid dir server
    for p in "${kestrin_wine_prefixes[@]}"; do
        WINEPREFIX="$p" wineserver -k 2>/dev/null || true
    done
    for p in "${kestrin_wine_prefixes[@]}"; do
        WINEPREFIX="$p" wineserver -w 2>/dev/null || true
        # The wineserver's folder in the temporary folder, named for the
        # prefix's device and inode: its lock file outlives the server.
        server="$(stat -c '%D %i' "$p" 2>/dev/null | { read -r dev ino && printf 'server-%s-%x' "$dev" "$ino"; })" ||
            continue
        for dir in "${TMPDIR:-/tmp}"/wine-*/"$server" "${TMPDIR:-/tmp}/.wine-$(id -u)/$server"; do
            [ -d "$dir" ] || continue
            rm -rf "$dir"
            rmdir "$(dirname "$dir")" 2>/dev/null || true
        done
    done
    for pid in $(pgrep -u "$(id -u)" .); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        */wine | */wine64 | */wine-preloader | */wine64-preloader | */wineserver*) ;;
        *) continue ;;
        esac
        for p in "${kestrin_wine_prefixes[@]}"; do
            if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -Fx "WINEPREFIX=$p" >/dev/null; then
                kill -9 "$pid" 2>/dev/null || true
                break
            fi
        done
    done
}

# Prints the Windows form of FILE in the current wine prefix.
kestrin_windows_path() {
    winepath -w "$1" 2>/dev/null
}
