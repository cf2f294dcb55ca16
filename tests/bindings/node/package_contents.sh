#!/usr/bin/env bash
# What the npm package's tarball must hold, for stages 53 and 55:
#   source tests/bindings/node/package_contents.sh
#   kestrin_node_package_contents TARBALL PLATFORM...
# The binding's files, its declarations, its page and terms, and for each
# PLATFORM (linux-x64, win32-x64) the SDK with the libraries it loads; no
# tests and no node_modules. Prints what is missing.
kestrin_node_package_contents() {
    local tarball="$1" contents platform file missing=0
    shift
    contents="$(tar tzf "$tarball" | sort)" || return 1
    local files=(package.json index.js index.d.ts README.md LICENSE example_session.js
        lib/library.js lib/texts.js lib/exit.js lib/member-info.js)
    for platform in "$@"; do
        case "$platform" in
        linux-*)
            files+=("prebuilds/$platform/libDorvKestrinMemberServiceSDK.so.1"
                "prebuilds/$platform/libDorvMemberWebService.so" "prebuilds/$platform/libDorvNetwork.so")
            ;;
        win32-*)
            for file in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll Qt5Core.dll \
                libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
                files+=("prebuilds/$platform/$file")
            done
            ;;
        *)
            echo "no list of native files for $platform"
            return 1
            ;;
        esac
    done
    for file in "${files[@]}"; do
        grep -Fx "package/$file" <<<"$contents" >/dev/null || { echo "missing: $file"; missing=1; }
    done
    if grep -E 'test|node_modules' <<<"$contents"; then
        echo "the tarball holds tests or modules"
        missing=1
    fi
    [ "$missing" -eq 0 ]
}
