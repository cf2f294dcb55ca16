# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 73: its variables are the stage's
# Stage 73's cipher key: from the environment or a file, kept by no build
# tree; the key file's line ends; the leak check; release.sh without a key.

configure_tree() { # DIR [cmake args]
    local dir="$1"
    shift
    cmake -S "$KESTRIN_ROOT" -B "$dir" -DBUILD_TESTING=OFF -DKESTRIN_BENCHMARKS=OFF "$@" >"$dir.log" 2>&1
}
environment_key_is_not_kept() {
    KESTRIN_RC4_KEY="$key" configure_tree "$work/env-tree" &&
        ! grep -rF -e "$key" "$work/env-tree" &&
        ! configure_tree "$work/env-tree" && cat "$work/env-tree.log" &&
        grep -F 'neither is set now' "$work/env-tree.log"
}
short_file_key_is_refused_unechoed() {
    printf '%s' "${key:0:17}" >"$work/short-key" &&
        ! KESTRIN_RC4_KEY_FILE="$work/short-key" configure_tree "$work/short-tree" &&
        grep -F 'must be exactly 18 characters' "$work/short-tree.log" &&
        ! grep -F -e "${key:0:17}" "$work/short-tree.log"
}

# The key file's line end: "case|printf format of the file (%s the key)|what the configure step says".
# An accepted file gives the same key as -D, which the release's leak check
# (scripts/key-leak.py) then finds wherever it is planted, as text or UTF-16.
key_file_cases=(
    "LF|%s\n|accepted"
    "CRLF|%s\r\n|accepted"
    "a lone CR|%s\r|accepted"
    "no line end|%s|accepted"
    "two LFs|%s\n\n|must be exactly 18 characters"
    "two CRs|%s\r\r|must be exactly 18 characters"
    "LF then CR|%s\n\r|must be exactly 18 characters"
    "a space before the LF|%s \n|must be exactly 18 characters"
    "a byte-order mark before the key|\xef\xbb\xbf%s|must be exactly 18 characters"
    "17 characters and a CR|%.17s\r|must be exactly 18 characters"
    "a CR inside the key|%.9s\r%.8s\n|character 10 is not printable"
)
key_file_case() { # N FORMAT EXPECT
    local tree="$work/key-tree-$1" file="$work/key-file-$1" args=("$key")
    [[ "$2" != *%*%* ]] || args+=("${key:9}")
    # shellcheck disable=SC2059 # the format is the case's
    printf "$2" "${args[@]}" >"$file" || return 1
    if [ "$3" != accepted ]; then
        ! KESTRIN_RC4_KEY_FILE="$file" configure_tree "$tree" && cat "$tree.log" &&
            grep -F -e "$3" "$tree.log" && ! grep -F -e "${key:0:9}" "$tree.log"
        return
    fi
    KESTRIN_RC4_KEY_FILE="$file" configure_tree "$tree" || { cat "$tree.log"; return 1; }
    cmp "$tree/kestrin/include/KestrinRc4KeyUnits.h" "$work/cache-tree/kestrin/include/KestrinRc4KeyUnits.h" &&
        ! grep -rF -e "$key" "$tree" && python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" || return 1
    mkdir -p "$tree/planted" && printf 'left %s here' "$key" >"$tree/planted/as-text.txt" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" >"$tree.leak" 2>&1 && cat "$tree.leak" &&
        grep -F "$tree/planted/as-text.txt" "$tree.leak" && ! grep -F -e "$key" "$tree.leak" || return 1
    rm "$tree/planted/as-text.txt" && printf '%s' "$key" | iconv -f ascii -t utf-16le >"$tree/planted/as-utf16.bin" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$tree" >"$tree.leak" 2>&1 &&
        grep -F "$tree/planted/as-utf16.bin" "$tree.leak"
}
# The release's Linux and Windows trees must hold one key, and the check needs one.
trees_with_two_keys_are_refused() {
    configure_tree "$work/other-tree" -DKESTRIN_RC4_KEY="$(openssl rand -hex 8)%%" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$work/cache-tree" "$work/other-tree" \
        >"$work/two.log" 2>&1 && cat "$work/two.log" && grep -F 'different keys' "$work/two.log" &&
        ! python3 "$KESTRIN_ROOT/scripts/key-leak.py" "$work/certs" >"$work/none.log" 2>&1 &&
        grep -F 'no build tree' "$work/none.log"
}

release_needs_a_key() {
    ! (cd "$work" && "$KESTRIN_ROOT/scripts/release.sh" >"$work/nokey.log" 2>&1) &&
        grep -F 'KESTRIN_RC4_KEY_FILE' "$work/nokey.log"
}
