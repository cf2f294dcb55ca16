#!/usr/bin/env bash
# What the caches of toolchain parts built for MinGW share (qt-mingw.sh,
# gtest-mingw.sh): one folder per key, marked ready by its .complete file,
# built by one run at a time under the cache's lock.
#   source scripts/toolchain-cache.sh; kestrin_cached_or_locked CACHE KEY
# Prints CACHE/KEY and ends the script when that folder is ready; otherwise
# returns with the lock held (descriptor 9) for the caller to build it.
kestrin_cached_or_locked() {
    local prefix="$1/$2"
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
    mkdir -p "$1"
    exec 9>"$1/.lock"
    flock 9 # another run may be building the same key
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
}
