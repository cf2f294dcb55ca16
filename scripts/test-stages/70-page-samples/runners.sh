# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 70: its variables are the stage's
# Stage 70's runners, sourced by it: one a kind of block, each given the
# block's number and file (and what else its line says), each printing what
# it runs.

refused() {
    echo "$1"
    return 1
}

# A host as the user's own process runs it: only HOME and PATH set.
user_env() {
    env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8 "$@"
}

run_native() { # NUMBER FILE c|cpp
    local dir="$work/native/$1" language="$3" source compiler standard
    if [ "$language" = c ]; then
        source=host.c compiler=cc standard="C_STANDARD 11"
    else
        source=host.cpp compiler=c++ standard="CXX_STANDARD 17"
    fi
    mkdir -p "$dir" && cp "$2" "$dir/$source" || return 1
    cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(page_sample LANGUAGES ${language^^})
find_package(DorvKestrinMemberServiceSDK CONFIG REQUIRED)
add_executable(host $source)
set_target_properties(host PROPERTIES $standard)
target_compile_options(host PRIVATE -Wall -Wextra -Werror)
target_link_libraries(host PRIVATE Dorv::KestrinMemberServiceSDK)
CMAKE
    [ "$language" = c ] || sed -i 's/LANGUAGES CPP/LANGUAGES CXX/' "$dir/CMakeLists.txt"
    # shellcheck disable=SC2046 # pkg-config's flags are words
    run cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
        run cmake --build "$dir/build" >/dev/null &&
        echo "+ (CMake host)" && (cd "$dir" && user_env timeout 120 build/host) &&
        run "$compiler" -Wall -Wextra -Werror -o "$dir/host-pkg-config" "$dir/$source" \
            $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs DorvKestrinMemberServiceSDK) \
            -Wl,-rpath,"$prefix/lib" &&
        echo "+ (pkg-config host)" && (cd "$dir" && user_env timeout 120 ./host-pkg-config)
}

run_windows() { # NUMBER FILE c|cpp
    local app="$WINEPREFIX/drive_c/app" compiler="${kestrin_windows_triple}-gcc-posix" exe
    [ "$3" = c ] || compiler="${kestrin_windows_triple}-g++-posix"
    exe="sample$1.exe"
    rm -rf "$app" && mkdir -p "$app/sdk" && cp -r "$windows_prefix/bin" "$app/sdk/bin" &&
        cp "$windows_prefix"/bin/*.dll "$app/" &&
        run "$compiler" -Wall -Wextra -Werror -I"$windows_prefix/include" -o "$app/$exe" "$2" \
            "$windows_prefix/lib/DorvKestrinMemberServiceSDK.lib" &&
        printf '+ (cd C:\\app && wine %s)\n' "$exe" && (cd "$app" && timeout 300 wine "$exe" >"$work/wine-$1.out")
    local status=$?
    tr -d '\r' <"$work/wine-$1.out" 2>/dev/null
    return "$status"
}

run_python() {
    local dir="$work/python/$1"
    mkdir -p "$dir" && cp "$2" "$dir/sample.py" &&
        echo "+ venv/bin/python sample.py" && (cd "$dir" && user_env timeout 120 "$venv/bin/python" sample.py)
}

run_js() {
    cp "$2" "$project/sample$1.js" &&
        echo "+ node sample$1.js" && (cd "$project" && user_env timeout 120 node "sample$1.js")
}

run_ts() {
    cp "$2" "$project/sample$1.ts" &&
        (cd "$project" &&
            run npx --no-install tsc --strict --module node16 --moduleResolution node16 --target es2022 \
                --types node --outDir "out$1" "sample$1.ts" &&
            echo "+ node out$1/sample$1.js" && user_env timeout 120 node "out$1/sample$1.js")
}

run_csharp() {
    local log="$work/dotnet/build$1.log"
    cp "$2" "$dotnet_project/Program.cs" &&
        (cd "$dotnet_project" && run dotnet build -c Release -o "$work/dotnet/out$1" >"$log" 2>&1) ||
        { grep -e ' error ' -e ' warning CS' "$log" | sort -u || tail -20 "$log"; return 1; }
        echo "+ dotnet PageHost.dll" && (cd "$work/dotnet" && timeout 120 dotnet "out$1/PageHost.dll")
}

# A scratch copy of the source tree per page (the files git knows, edits included).
scratch_for() {
    local copy="$work/pages/${1//\//_}"
    cd "$KESTRIN_ROOT" || return 1
    if [ ! -d "$copy" ]; then
        { git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
            find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0'; } |
            python3 -c 'import os, shutil, sys
work = os.path.realpath(sys.argv[2]) + os.sep  # never the stage'"'"'s own files
for name in sys.stdin.read().split("\0"):
    if name and os.path.isfile(name) and not os.path.realpath(name).startswith(work):
        os.makedirs(os.path.join(sys.argv[1], os.path.dirname(name)), exist_ok=True)
        shutil.copy2(name, os.path.join(sys.argv[1], name))' "$copy" "$work" &&
            ln -s "$KESTRIN_MAIN_BUILD" "$copy/build" || return 1
        [ -z "$windows_prefix" ] || ln -s "$KESTRIN_WINDOWS_BUILD_DIR" "$copy/build-windows"
    fi
    echo "$copy"
}

run_sh() { # NUMBER FILE PAGE
    local copy
    copy="$(scratch_for "$3")" &&
        (cd "$copy" && HOME="$home" timeout 900 bash -e -o pipefail -x "$2")
}

