# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 24: its variables are the stage's
# Stage 24's samples of docs/versions.md that read the loaded library's
# version, on Linux and under wine, and their builds against the next major.

# The fenced block with info string INFO in the section of docs/versions.md
# that reads the loaded library's version.
page_block() {
    awk -v info="$1" '
        /^## / {section = ($0 == "## Checking the loaded library'"'"'s version")}
        section && !inside && $0 == "```" info {inside = 1; next}
        inside && /^```$/ {exit}
        inside {print}' "$KESTRIN_ROOT/docs/versions.md"
}

# A copy of the include folder INCLUDE in DIR whose version header says MAJOR+1.
next_major_headers() {
    mkdir -p "$2" && cp "$1"/*.h "$2/" &&
        sed -i -e "s/^#define DORV_KESTRIN_VERSION_MAJOR .*/#define DORV_KESTRIN_VERSION_MAJOR $((major + 1))/" \
            -e "s/^#define DORV_KESTRIN_VERSION_STRING .*/#define DORV_KESTRIN_VERSION_STRING \"$((major + 1)).$minor.$patch\"/" \
            "$2/DorvKestrinMemberServiceSDKVersion.h"
}

linux_sample_reads_the_loaded_version() {
    local output
    page_block c >"$work/version_linux.c" && [ -s "$work/version_linux.c" ] || { echo "no c block"; return 1; }
    # shellcheck disable=SC2046
    gcc -std=c11 -Wall -Wextra -Werror "$work/version_linux.c" -o "$work/version_linux" \
        $(pkg-config --cflags --libs DorvKestrinMemberServiceSDK) -Wl,-rpath,"$prefix/lib" || return 1
    output="$("$work/version_linux")" || { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($prefix/lib/libDorvKestrinMemberServiceSDK.so.$version)" ]
}

linux_sample_refuses_another_major() {
    local status=0
    next_major_headers "$prefix/include" "$work/next-include" &&
        gcc -std=c11 "$work/version_linux.c" -o "$work/version_linux_next" -I"$work/next-include" \
            -L"$prefix/lib" -lDorvKestrinMemberServiceSDK -Wl,-rpath,"$prefix/lib" || return 1
    "$work/version_linux_next" >"$work/next.txt" 2>&1 || status=$?
    cat "$work/next.txt"
    [ "$status" -eq 1 ] && grep -F "built against $((major + 1)).$minor.$patch, loaded $version" "$work/next.txt" &&
        grep -F 'cannot serve this program' "$work/next.txt"
}

windows_installs() {
    windows_prefix="$(kestrin_windows_prefix)" && kestrin_wine_prefix "$work/wine"
}

# Built with MinGW against the Windows install, run from a folder holding it
# and bin/: the DLL's version resource, as the loaded image holds it.
run_windows_sample() {
    local include="$1" exe="$2"
    x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror "$work/version_windows.c" -I"$include" \
        "$windows_prefix/lib/DorvKestrinMemberServiceSDK.lib" -o "$work/app/$exe" &&
        (cd "$work/app" && wine "./$exe")
}

windows_sample_reads_the_dll_version() {
    local output
    page_block "c windows" >"$work/version_windows.c" && [ -s "$work/version_windows.c" ] ||
        { echo "no c windows block"; return 1; }
    mkdir -p "$work/app" && cp "$windows_prefix"/bin/*.dll "$work/app/" &&
        output="$(run_windows_sample "$windows_prefix/include" version.exe | tr -d '\r')" ||
        { echo "$output"; return 1; }
    echo "$output"
    [ "$output" = "built against $version, loaded $version ($(kestrin_windows_path "$work/app/DorvKestrinMemberServiceSDK.dll"))" ]
}

windows_sample_refuses_another_major() {
    local status=0
    next_major_headers "$windows_prefix/include" "$work/next-windows-include" || return 1
    run_windows_sample "$work/next-windows-include" version-next.exe >"$work/next-windows.txt" 2>&1 || status=$?
    tr -d '\r' <"$work/next-windows.txt"
    [ "$status" -eq 1 ] && grep -F "built against $((major + 1)).$minor.$patch, loaded $version" "$work/next-windows.txt" &&
        grep -F 'cannot serve this program' "$work/next-windows.txt"
}
