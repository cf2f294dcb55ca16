# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 54: its variables are the stage's
# Stage 54's install: its layout, the imports of bin/ resolved, the version
# resources, its size, and bin/ run from other folders and a fresh prefix.

build_and_install() {
    prefix="$(kestrin_windows_prefix)"
}

install_layout() {
    local file
    for file in bin/DorvKestrinMemberServiceSDK.dll lib/DorvKestrinMemberServiceSDK.lib \
        bin/DorvMemberWebService.dll bin/DorvNetwork.dll bin/Qt5Core.dll \
        bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll \
        include/DorvKestrinMemberServiceSDK.h \
        lib/cmake/DorvKestrinMemberServiceSDK/DorvKestrinMemberServiceSDKConfig.cmake; do
        [ -f "$prefix/$file" ] || { echo "missing $file"; return 1; }
    done
}

# Every DLL that a DLL of bin/ imports is either in bin/ or part of Windows.
bin_imports_resolve() {
    local dll name missing=0
    for dll in "$prefix"/bin/*.dll; do
        while read -r name; do
            if [ ! -f "$prefix/bin/$name" ] &&
                [ -z "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$name")" ]; then
                echo "$(basename "$dll") imports $name, which is neither in bin/ nor in Windows"
                missing=1
            fi
        done < <("$triple-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    [ "$missing" -eq 0 ]
}

# A host built against the installed package, copied with bin/ into a folder
# of its own and run from a fresh wine prefix with nothing on WINEPATH: only
# what bin/ holds may make it work.
installed_bin_runs_in_fresh_prefix() {
    local host_build="$work/install-host" app="$work/app" status=0
    cmake -S "$KESTRIN_ROOT/tests/install" -B "$host_build" \
        -DCMAKE_TOOLCHAIN_FILE="$KESTRIN_ROOT/cmake/MinGW64Toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DDorvKestrinMemberServiceSDK_DIR="$prefix/lib/cmake/DorvKestrinMemberServiceSDK" \
        -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" -DQt5Core_DIR="$qt_prefix/lib/cmake/Qt5Core" \
        >/dev/null &&
        cmake --build "$host_build" >/dev/null &&
        cp -r "$prefix/bin" "$app" && cp "$host_build/install_host.exe" "$app/" || return 1
    kestrin_wine_prefix "$work/wine-fresh" &&
        (cd "$work" && wine "$app/install_host.exe") >"$work/install-host.txt" || status=1
    export WINEPREFIX="$work/wine"
    cat "$work/install-host.txt"
    [ "$status" -eq 0 ] && grep -F 'install host: ok' "$work/install-host.txt"
}

# The version resource of each DLL, read back from the installed file: the
# project's version in both numeric and text forms, the names, a description
# and a copyright line.
version_resources_name_the_project() {
    local dll rc numbers field failed=0
    # shellcheck disable=SC2086 # the version is split at its dots
    numbers="$(IFS=.; set -- $project_version 0 0 0; echo "$1, $2, $3, $4")"
    [ -n "$project_version" ] || { echo "no project version in CMakeLists.txt"; return 1; }
    for dll in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll; do
        rc="$("$triple-windres" -i "$prefix/bin/$dll" -O rc)" || { echo "$dll: unreadable resources"; return 1; }
        for field in " FILEVERSION $numbers" " PRODUCTVERSION $numbers" " FILETYPE 0x2" \
            "VALUE \"FileVersion\", \"$project_version\"" \
            "VALUE \"ProductVersion\", \"$project_version\"" \
            'VALUE "ProductName", "DorvKestrinMemberServiceSDK"' \
            "VALUE \"OriginalFilename\", \"$dll\"" \
            'VALUE "FileDescription", "' 'VALUE "LegalCopyright", "Copyright '; do
            grep -F -- "$field" <<<"$rc" >/dev/null || { echo "$dll: no ${field# }"; failed=1; }
        done
        grep -E 'VALUE "FileDescription", "[^"]' <<<"$rc" >/dev/null ||
            { echo "$dll: an empty FileDescription"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}

# The runtime DLLs are installed stripped, and bin/ stays small.
bin_is_small() {
    local dll bytes
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        # Debian's copies carry their debugging sections (.debug_info and more).
        ! "$triple-objdump" -h "$prefix/bin/$dll" | grep -F ' .debug' ||
            { echo "$dll is not stripped"; return 1; }
    done
    bytes="$(du -sb "$prefix/bin" | cut -f1)" &&
        echo "bin/ holds $bytes bytes" && [ "$bytes" -le 10000000 ]
}

# A host in a folder of its own loads the installed bin/'s SDK by its full
# path with LoadLibraryExW, from this stage's wine prefix with nothing on
# WINEPATH, and its cipher is the Linux build's.
loads_bin_from_another_folder() {
    local host="$work/elsewhere/load_from_folder.exe" linux_host="${KESTRIN_MAIN_BUILD:-}/examples/sample_host"
    local cipher expected
    mkdir -p "$work/elsewhere" &&
        cp "$build/tests/windows/kestrin_windows_load_from_folder.exe" "$host" &&
        (cd "$work/elsewhere" && wine "$host" "$(kestrin_windows_path "$prefix/bin/DorvKestrinMemberServiceSDK.dll")") \
            >"$work/load-from-folder.txt" || { cat "$work/load-from-folder.txt"; return 1; }
    cipher="$(tr -d '\r' <"$work/load-from-folder.txt" | sed -n 's/^EncryptStringRC4: //p')"
    echo "cipher: $cipher"
    [ -n "$cipher" ] || return 1
    if [ -x "$linux_host" ]; then
        expected="$("$linux_host" 'Grüße, 東京' | sed -n 's/^EncryptStringRC4(".*"): //p')" &&
            echo "Linux: $expected" && [ "$cipher" = "$expected" ]
    fi
}
