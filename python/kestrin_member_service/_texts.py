"""Texts across the C interface: NUL-terminated UTF-8 both ways.

The library reads the three-byte form of a surrogate (ED A0 80 .. ED BF BF)
as that one UTF-16 unit and writes a lone surrogate from the service the same
way; "surrogatepass" is that rule in Python's codec, so a text read from the
service goes back to it unchanged.

A result comes back in one of two ways. As bytes made within the call
(ctypes' c_char_p: the end found, one copy, then the decode's copy), which is
the cheaper for short texts, since a second foreign call costs more than
copying a few kilobytes. Or, for a long result whose length is known before
the call, decoded straight from the library's buffer into the str, one copy
in all: the cipher's result, two digits per byte of a text without
surrogates (the cipher takes a lone surrogate's three-byte form as the one
byte "?"). An empty result (an empty text, or a failure) is told by its
first byte.
"""

import ctypes


def exact_text(text: object) -> str:
    """A text argument as a str of its own type, not a subclass, whose
    methods could differ; TypeError for anything but a str."""
    if not isinstance(text, str):
        raise TypeError(f"expected str, got {type(text).__name__}")
    return str.__str__(text)


def text_in(text: str) -> bytes:
    """The UTF-8 bytes of a text argument, lone surrogates as their
    three-byte form. TypeError for a non-str, ValueError for a NUL, which the
    C interface would take for the text's end."""
    if type(text) is not str:
        text = exact_text(text)
    if "\0" in text:
        raise ValueError("text holds a NUL character")
    try:
        return _encode(text)  # strict UTF-8: refuses only a surrogate
    except UnicodeEncodeError:
        return _encode(text, "utf-8", "surrogatepass")


_encode = str.encode


def text_out(data: bytes) -> str:
    """A text result that came back as bytes."""
    return data.decode("utf-8", "surrogatepass")


# From this many bytes of result on, decoding from the library's buffer beats
# the bytes made in the call (measured: docs/performance.md).
DIRECT_FROM = 128 * 1024


try:
    _decode_utf8 = ctypes.pythonapi.PyUnicode_DecodeUTF8
    _decode_utf8.restype = ctypes.py_object
    _decode_utf8.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_char_p]
except AttributeError:  # a Python without its C API at hand
    _decode_utf8 = None


def text_at(address: int, length: int) -> str:
    """The text of `length` bytes at `address`, decoded in place (one copy).
    The caller knows that the text has that many bytes."""
    if _decode_utf8 is None:
        return ctypes.string_at(address, length).decode("utf-8", "surrogatepass")
    return _decode_utf8(address, length, b"surrogatepass")


def starts_empty(address: int) -> bool:
    """True when the text at `address` is empty."""
    return ctypes.c_ubyte.from_address(address).value == 0
