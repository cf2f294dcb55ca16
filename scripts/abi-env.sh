# shellcheck shell=bash
# The kept ABI of the SDK and how it is read, for scripts/abi-baseline.sh
# (which writes it) and the ABI stage (which compares a build with it).
# Source it after KESTRIN_ROOT is set.
#   kestrin_abi_baseline            the kept abidw file of the project's major version
#   kestrin_abi_def                 the kept .def of the DLL's export table
#   kestrin_abidw LIBRARY OUT       the ABI of LIBRARY (built with debug information)
#   kestrin_abi_function_names XML  the function names an abidw file declares
#   kestrin_def_names DEF           the names a .def exports
#   kestrin_dll_export_names DLL    the names a DLL's export table holds
kestrin_project_version="$(sed -n 's/^project(DorvKestrinMemberServiceSDK VERSION \([0-9.]*\).*/\1/p' \
    "$KESTRIN_ROOT/CMakeLists.txt")"
kestrin_project_major="${kestrin_project_version%%.*}"

# One baseline per major version: a new major version starts a new file.
kestrin_abi_baseline() {
    echo "$KESTRIN_ROOT/abi/DorvKestrinMemberServiceSDK-$kestrin_project_major.abi"
}
kestrin_abi_def() {
    echo "$KESTRIN_ROOT/abi/DorvKestrinMemberServiceSDK.def"
}

# Only the exported functions and the types they use, with the sources'
# paths relative to the tree, and nothing that moves with every edit or build
# folder (source lines, the build folder, the libraries it needs).
kestrin_abidw() {
    local root
    root="$(cd "$KESTRIN_ROOT" && pwd -P)"
    abidw --exported-interfaces-only --headers-dir "$KESTRIN_ROOT/include" --drop-private-types \
        --no-show-locs --no-corpus-path --no-comp-dir-path --no-elf-needed --type-id-style hash \
        "$1" | sed "s|path='$root/|path='|" >"$2"
}

kestrin_abi_function_names() {
    sed -n 's/.*<elf-symbol name=.\([A-Za-z_][A-Za-z0-9_@]*\). type=.func-type.*/\1/p' "$1" | sort -u
}

kestrin_def_names() {
    awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' "$1" | sort -u
}

# The names after "[Ordinal/Name Pointer] Table" in objdump -p.
kestrin_dll_export_names() {
    x86_64-w64-mingw32-objdump -p "$1" |
        awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
             on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
             on {on = 0}' | sort -u
}
