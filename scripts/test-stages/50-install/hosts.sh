# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 50: its variables are the stage's
# Stage 50's hosts: C host projects outside the source tree, built against the
# moved install with find_package and with pkg-config, Qt's development files
# hidden, run with no environment; and the package's components.

# Runs a host with an empty environment: no library path, no scenario, no log.
runs_alone() {
    local host="$1"
    env -i "$host" | grep -x 'install host: ok' &&
        readelf -d "$host" | grep -F '(NEEDED)' | grep -F '[libDorvKestrinMemberServiceSDK.so.1]'
}

configure_host() {
    local build="$1" wanted="${2:-}"
    rm -rf "$build"
    cmake -S "$host_project" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DKESTRIN_WANTED_VERSION="$wanted"
}

# Nothing of Qt reaches the host's compile or link lines.
no_qt_in_commands() {
    local build="$1"
    ! grep -rn -e Qt5Core -e QT_CORE_LIB -e /qt5 "$build/compile_commands.json" \
        "$build/CMakeFiles/install_host.dir/link.txt"
}

host_with_find_package() {
    local build="$work/find-package"
    configure_host "$build" "${1:-}" &&
        cmake --build "$build" &&
        no_qt_in_commands "$build" &&
        runs_alone "$build/install_host"
}

# SameMajorVersion: a host that asks for the next major version is refused.
refuses_next_major() {
    local major
    major="$(package_version | cut -d. -f1)" &&
        ! configure_host "$work/next-major" "$((major + 1)).0" >"$work/next-major.log" 2>&1 &&
        grep -F 'considered but not accepted' "$work/next-major.log" &&
        grep -F "DorvKestrinMemberServiceSDKConfig.cmake, version: $(package_version)" "$work/next-major.log"
}

pkg_config_host() {
    local out="$1"
    shift
    # shellcheck disable=SC2046 # the flags are words
    cc -std=gnu11 -Wall -Wextra -Werror -o "$out" "$@" \
        $(pkg-config --cflags --libs DorvKestrinMemberServiceSDK) \
        -Wl,-rpath,"$(pkg-config --variable=libdir DorvKestrinMemberServiceSDK)"
}

# The README's sample host too, built from a copy outside the tree.
host_with_pkg_config() {
    local flags
    flags="$(pkg-config --cflags --libs DorvKestrinMemberServiceSDK)" &&
        echo "flags: $flags" && ! grep -e Qt5 -e QT_ -e /qt5 <<<"$flags" &&
        cp "$KESTRIN_ROOT/examples/sample_host.c" "$host_project/" &&
        pkg_config_host "$work/pkg-config-host" "$host_project/install_host.c" &&
        runs_alone "$work/pkg-config-host" &&
        pkg_config_host "$work/sample-host" "$host_project/sample_host.c" &&
        env -i "$work/sample-host" >"$work/sample.out" && cat "$work/sample.out" &&
        grep -F '"Status":"Success"' "$work/sample.out" &&
        [ "$(grep -c -x 'IsLogin: true' "$work/sample.out")" -eq 1 ]
}

# Runtime and Development alone carry no service library; the host links and
# runs once service libraries lie beside the SDK (here the stand-ins, taken
# from an install of the StandIn component elsewhere, as a host puts the
# maker's libraries there), and fails to load, naming the file, without them.
components_let_a_host_choose() {
    local bare="$work/bare" standins="$work/standins" host="$work/bare-host" component library
    for component in Runtime Development; do
        cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$bare" --component "$component" >/dev/null ||
            return 1
    done
    cmake --install "$KESTRIN_MAIN_BUILD" --prefix "$standins" --component StandIn >/dev/null &&
        for library in "${service_libraries[@]}"; do
            [ ! -e "$bare/lib/$library" ] && [ -f "$standins/lib/$library" ] || return 1
        done &&
        [ ! -e "$bare/lib/.debug" ] && [ -z "$(find "$standins" -name '*SDK*')" ] &&
        cp "${service_libraries[@]/#/$standins/lib/}" "$bare/lib/" &&
        PKG_CONFIG_LIBDIR="$bare/lib/pkgconfig" pkg_config_host "$host" "$host_project/install_host.c" &&
        runs_alone "$host" &&
        rm "$bare/lib/libDorvMemberWebService.so" &&
        ! env -i "$host" 2>"$work/bare.err" &&
        grep -F 'libDorvMemberWebService.so: cannot open shared object file' "$work/bare.err"
}
