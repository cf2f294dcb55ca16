# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 54: its variables are the stage's
# Stage 54's SDK DLL as built: its file names, its export table and its imports.

# The names after "[Ordinal/Name Pointer] Table" in objdump -p.
exported_names() {
    "$triple-objdump" -p "$1" |
        awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
             on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
             on {on = 0}' | sort
}

exports_the_eleven_names() {
    local expected
    expected="$(printf '%s\n' CheckInternetConnection EncryptStringRC4 GetMachineId GetMemberInfo \
        GetUserMemberID Initial IsLogin LoginPolling MemberLogout SetLoginCallback \
        SetUsingExternalProxyDialog | sort)"
    diff <(echo "$expected") <(exported_names "$sdk_dll")
}

names_without_lib_prefix() {
    local name
    for name in src/DorvKestrinMemberServiceSDK.dll src/DorvKestrinMemberServiceSDK.lib \
        standin/DorvMemberWebService.dll standin/DorvNetwork.dll; do
        [ -f "$build/$name" ] || { echo "missing $name"; return 1; }
    done
}

# The start-up poll sleeps with the system's Sleep; the service DLLs it loads
# (Qt comes with them; every DLL of bin/ must find its imports, checked below).
imports_sleep_and_its_dlls() {
    local dumped dll
    dumped="$("$triple-objdump" -p "$sdk_dll")" &&
        for dll in DorvMemberWebService.dll DorvNetwork.dll KERNEL32.dll; do
            grep -F "DLL Name: $dll" <<<"$dumped" >/dev/null || { echo "no import from $dll"; return 1; }
        done &&
        awk '/DLL Name: KERNEL32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on' <<<"$dumped" |
        grep -E '[[:space:]]Sleep$'
}
