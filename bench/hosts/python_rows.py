"""The Python host's rows: the binding's call, the bare floor (the same export
through raw ctypes, the bytes prepared beforehand) and the usual way a Python
developer would write it without a package from PyPI (plain-Python RC4 +
.hex().upper()), side by side in one process, the cases interleaved round by
round, best of 7.
    python bench/hosts/python_rows.py [ROUNDS]
Runs against the kestrin_member_service that the interpreter imports.
Prints ROW<TAB>python<TAB>case<TAB>size<TAB>ns lines.
"""

import ctypes
import os
import sys
import time

os.environ["DORV_STANDIN_SCENARIO"] = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "doc1KiB-scenario.json")
os.environ.pop("DORV_STANDIN_LOG", None)

import kestrin_member_service as sdk  # noqa: E402  (the scenario first)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 7

if not sdk.initial("python-host-rows"):
    sys.exit("the member service did not start")
raw = ctypes.CDLL(sdk._loader.library_path())
raw_encrypt_bytes = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.c_char_p)(("EncryptStringRC4", raw))
raw_encrypt_address = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)(("EncryptStringRC4", raw))
raw_document = ctypes.CFUNCTYPE(ctypes.c_char_p)(("GetMemberInfo", raw))
string_at = ctypes.string_at

USUAL_KEY = b"bench-key-18-bytes"


def usual_encrypt(text):
    """Plain RC4 over the text's UTF-8, as a host would write it."""
    data = text.encode("utf-8")
    s = list(range(256))
    j = 0
    key = USUAL_KEY
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for k, byte in enumerate(data):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out[k] = byte ^ s[(s[i] + s[j]) & 255]
    return out.hex().upper()


TEXTS = {
    "30B": "x" * 30,
    "1KiB": "é" * 512,
    "64KiB": "y" * (64 * 1024),
    "1MiB": "z" * (1024 * 1024),
}

rows = []
for size, text in TEXTS.items():
    data = text.encode("utf-8")
    length = 2 * len(data)
    expected = sdk.encrypt_string_rc4(text)
    if len(expected) != length or string_at(raw_encrypt_address(data), length).decode() != expected:
        sys.exit(f"{size}: the binding and the raw call disagree")
    rows.append((size, {
        "binding": [lambda text=text: sdk.encrypt_string_rc4(text)],
        # The faster of the two raw forms: ctypes' own bytes in the call, or
        # the address read with its known length.
        "floor": [lambda data=data: raw_encrypt_bytes(data),
                  lambda data=data, length=length: string_at(raw_encrypt_address(data), length)],
        "usual": [lambda text=text: usual_encrypt(text)],
    }))
document = sdk.get_member_info()
if '"Success"' not in document or raw_document().decode() != document:
    sys.exit("the 1 KiB document did not come")
rows.append(("doc1KiB", {
    "binding": [sdk.get_member_info],
    "floor": [raw_document],
}))


def sample(run, calls):
    """Nanoseconds a call over `calls` calls."""
    start = time.perf_counter_ns()
    for _ in range(calls):
        run()
    return (time.perf_counter_ns() - start) / calls


# Calls per sample: about 20 ms each.
plan = []
for size, cases in rows:
    for name, forms in cases.items():
        for run in forms:
            once = sample(run, 3)
            plan.append([size, name, run, max(1, round(2e7 / once)), float("inf")])
for round_ in range(ROUNDS):
    for step in range(len(plan)):
        entry = plan[(step + round_) % len(plan)]
        entry[4] = min(entry[4], sample(entry[2], entry[3]))
best = {}
for size, name, _, _, ns in plan:
    best[(name, size)] = min(best.get((name, size), float("inf")), ns)
for (name, size), ns in best.items():
    print(f"ROW\tpython\t{name}\t{size}\t{ns:.1f}")
