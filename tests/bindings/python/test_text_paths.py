"""The binding's two ways of taking and handing out texts agree: the fast one
(strict UTF-8 for a text without surrogates; a long cipher result decoded in
place with its known length) and the careful one (surrogatepass; the result
as bytes found by its end), on random texts with a lone surrogate at every
position, against a plain model of the library's rule. Runs in this process:
the cipher needs no service."""

import ctypes
import random
import unittest

import kestrin_member_service as sdk
from kestrin_member_service import _texts

# Characters of every UTF-8 length, U+FFFD, and Hangul, whose UTF-8 starts
# with ED as a surrogate's three-byte form does.
ATOMS = ["a", "Z", "~", "é", "ß", "東", "京", "\ufffd", "한", "\ud7ff", "😀", "\U0010ffff"]


def model_utf8(text):
    """Each code point as UTF-8, a surrogate as its own three-byte form."""
    out = bytearray()
    for char in text:
        unit = ord(char)
        if unit < 0x80:
            out.append(unit)
        elif unit < 0x800:
            out += bytes([0xC0 | unit >> 6, 0x80 | unit & 0x3F])
        elif unit < 0x10000:
            out += bytes([0xE0 | unit >> 12, 0x80 | unit >> 6 & 0x3F, 0x80 | unit & 0x3F])
        else:
            out += bytes([0xF0 | unit >> 18, 0x80 | unit >> 12 & 0x3F, 0x80 | unit >> 6 & 0x3F,
                          0x80 | unit & 0x3F])
    return bytes(out)


def random_texts(seed, count=40, longest=12):
    chance = random.Random(seed)
    return ["".join(chance.choice(ATOMS) for _ in range(chance.randint(0, longest)))
            for _ in range(count)]


def with_lone_surrogate_everywhere(text, chance):
    """The text with one lone surrogate put in at each position in turn."""
    for position in range(len(text) + 1):
        lone = chr(chance.choice([0xD800, 0xDBFF, 0xDC00, 0xDFFF, chance.randint(0xD800, 0xDFFF)]))
        yield text[:position] + lone + text[position:], position


class Paths:
    """Runs the cipher by the path asked for, whatever the text's length."""

    def __init__(self, test):
        test.addCleanup(setattr, _texts, "DIRECT_FROM", _texts.DIRECT_FROM)

    @staticmethod
    def cipher(text, direct):
        _texts.DIRECT_FROM = 0 if direct else 1 << 62
        return sdk.encrypt_string_rc4(text)


class TextPathsTest(unittest.TestCase):
    def test_arguments_are_the_models_bytes(self):
        chance = random.Random(7)
        for text in random_texts(1):
            self.assertEqual(_texts.text_in(text), model_utf8(text), ascii(text))
            for with_lone, position in with_lone_surrogate_everywhere(text, chance):
                self.assertEqual(_texts.text_in(with_lone), model_utf8(with_lone),
                                 f"{ascii(with_lone)}, surrogate at {position}")

    def test_results_decode_in_place_as_from_bytes(self):
        chance = random.Random(11)
        for text in random_texts(2):
            for with_lone, position in with_lone_surrogate_everywhere(text, chance):
                data = model_utf8(with_lone)
                buffer = ctypes.create_string_buffer(data)
                address = ctypes.addressof(buffer)
                where = f"{ascii(with_lone)}, surrogate at {position}"
                self.assertEqual(_texts.text_at(address, len(data)), with_lone, where)
                self.assertEqual(_texts.text_out(data), with_lone, where)
                self.assertEqual(_texts.starts_empty(address), data == b"", where)

    def test_cipher_paths_agree(self):
        paths = Paths(self)
        chance = random.Random(13)
        for text in random_texts(3) + ["é" * 512, "한" * 300, "x" * 70000]:
            fast, careful = paths.cipher(text, direct=True), paths.cipher(text, direct=False)
            self.assertEqual(fast, careful, ascii(text[:40]))
            self.assertEqual(len(fast), 2 * len(model_utf8(text)))
            for with_lone, position in with_lone_surrogate_everywhere(text[:12], chance):
                # The cipher takes Qt's UTF-8 of the text, "?" for a lone surrogate.
                as_qt = with_lone[:position] + "?" + with_lone[position + 1:]
                expected = paths.cipher(as_qt, direct=False)
                where = f"{ascii(with_lone)}, surrogate at {position}"
                self.assertEqual(paths.cipher(with_lone, direct=True), expected, where)
                self.assertEqual(paths.cipher(with_lone, direct=False), expected, where)

    def test_an_empty_result_is_not_read_with_the_expected_length(self):
        paths = Paths(self)
        empty = ctypes.create_string_buffer(b"")
        library = sdk._sdk()
        real = library.encrypt_to_address
        # As the library answers a text it refuses: its constant empty text.
        library.encrypt_to_address = lambda data: ctypes.addressof(empty)
        try:
            self.assertEqual(paths.cipher("x" * 100, direct=True), "")
        finally:
            library.encrypt_to_address = real
        self.assertEqual(paths.cipher("", direct=True), "")
        self.assertEqual(paths.cipher("", direct=False), "")

    def test_texts_the_c_interface_cannot_carry_are_refused_on_both_paths(self):
        paths = Paths(self)

        class Sly(str):
            def __contains__(self, item):
                return False

            def encode(self, *args):
                return b"sly"

        for text in random_texts(4, count=10):
            for position in range(len(text) + 1):
                with_nul = text[:position] + "\0" + text[position:]
                for direct in (True, False):
                    with self.assertRaises(ValueError, msg=ascii(with_nul)):
                        paths.cipher(with_nul, direct)
                    with self.assertRaises(ValueError, msg=ascii(with_nul)):
                        paths.cipher(Sly(with_nul), direct)
                with self.assertRaises(ValueError, msg=ascii(with_nul)):
                    _texts.text_in(with_nul)
        self.assertEqual(_texts.text_in(Sly("plain")), b"plain")
        for wrong in [b"bytes", None, 5, ["a"]]:
            for direct in (True, False):
                with self.assertRaises(TypeError, msg=repr(wrong)):
                    paths.cipher(wrong, direct)
            with self.assertRaises(TypeError, msg=repr(wrong)):
                _texts.text_in(wrong)


if __name__ == "__main__":
    unittest.main()
