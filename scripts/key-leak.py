#!/usr/bin/env python3
"""Fails when the cipher key shows in a folder, as text or as UTF-16:

    scripts/key-leak.py FOLDER...

The key is the one the build took: each FOLDER that is a configured build tree
holds the key's generated header (kestrin/include/KestrinRc4KeyUnits.h, the
key's units masked), and the key is read back from it, so that what is looked
for is exactly what the configure step made of the key file or variable, line
end and all. At least one FOLDER must be a build tree, and all the build trees
must hold the same key. The key itself is never printed; the files that hold
it are named.
"""
import os
import re
import sys

HEADER = os.path.join("kestrin", "include", "KestrinRc4KeyUnits.h")


def define(text, name):
    found = re.search(r"^#define %s (.*)$" % name, text, re.MULTILINE)
    if not found:
        raise ValueError("no " + name)
    return found.group(1)


def units(text, name):
    return [int(unit, 16) for unit in define(text, name).split(",")]


def key_of(tree):
    with open(os.path.join(tree, HEADER), encoding="ascii") as source:
        text = source.read()
    masked, mask = units(text, "KESTRIN_RC4_KEY_MASKED"), units(text, "KESTRIN_RC4_KEY_MASK")
    length = int(define(text, "KESTRIN_RC4_KEY_LENGTH"))
    key = bytes(m ^ k for m, k in zip(masked, mask))
    if len(masked) != length or len(mask) != length or any(b < 0x21 or b > 0x7E for b in key):
        raise ValueError("not a key of %d printable characters" % length)
    return key


def holders(top, needles):
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as data:
                    content = data.read()
                if any(needle in content for needle in needles):
                    yield path


def main(folders):
    if not folders:
        sys.exit("usage: key-leak.py FOLDER... (at least one a configured build tree)")
    keys = {}
    for folder in folders:
        if os.path.isfile(os.path.join(folder, HEADER)):
            try:
                keys[folder] = key_of(folder)
            except (OSError, ValueError) as error:
                sys.exit("%s: the key header cannot be read: %s" % (folder, error))
    if not keys:
        sys.exit("no build tree among %s: no key to look for" % " ".join(folders))
    if len(set(keys.values())) != 1:
        sys.exit("the build trees were built with different keys: " + " ".join(keys))
    key = next(iter(keys.values()))
    needles = [key, key.decode("ascii").encode("utf-16-le")]
    found = [path for folder in folders for path in holders(folder, needles)]
    if found:
        sys.exit("the cipher key is in:\n  " + "\n  ".join(found))
    print("the key is in none of: " + " ".join(folders))


if __name__ == "__main__":
    main(sys.argv[1:])
