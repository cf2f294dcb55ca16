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
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine wine64 googletest qtbase5-dev-tools dpkg-dev util-linux

kestrin_windows_triple=x86_64-w64-mingw32
if [ -n "${KESTRIN_WINDOWS_BUILD_DIR:-}" ]; then
    :
elif [ -n "${KESTRIN_MAIN_BUILD:-}" ]; then
    KESTRIN_WINDOWS_BUILD_DIR="$KESTRIN_MAIN_BUILD-windows"
else
    KESTRIN_WINDOWS_BUILD_DIR="$KESTRIN_ROOT/build-windows"
fi
export KESTRIN_WINDOWS_BUILD_DIR
# The build tree (its tests run under wine through "$kestrin_windows_build/run-windows")
# and the install prefix that kestrin_windows_prefix prints.
kestrin_windows_build="$KESTRIN_WINDOWS_BUILD_DIR/build"
kestrin_windows_install="$KESTRIN_WINDOWS_BUILD_DIR/prefix"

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
    mkdir -p "$kestrin_windows_build"
    cat >"$runner.new" <<RUNNER
#!/bin/sh
# Runs a Windows program of this build tree under wine.
: "\${WINEPREFIX:?run-windows: no WINEPREFIX (make one with kestrin_wine_prefix)}"
export WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;mscoree,mshtml='
export WINEPATH='$search'
exec wine "\$@"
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
    kestrin_wine_prefixes+=("$dir")
    wineserver -p || return 1
    wineboot -i >/dev/null 2>&1 || return 1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
        wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
}

# Ends the wineserver (and so every wine process) of each prefix made so far.
kestrin_wine_stop() {
    local p
    for p in "${kestrin_wine_prefixes[@]}"; do
        WINEPREFIX="$p" wineserver -k 2>/dev/null || true
    done
    for p in "${kestrin_wine_prefixes[@]}"; do
        WINEPREFIX="$p" wineserver -w 2>/dev/null || true
    done
}

# Prints the Windows form of FILE in the current wine prefix.
kestrin_windows_path() {
    winepath -w "$1" 2>/dev/null
}
