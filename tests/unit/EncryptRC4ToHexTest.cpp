// The text cipher: which UTF-8 bytes are encrypted for a given text and key,
// how the cipher bytes are written as hexadecimal, the empty results, and the
// build's own key.
#include "cipher/EncryptRC4ToHex.h"
#include "cipher/RC4Crypt.h"
#include "cipher/RC4Key.h"
#include "frame/Utf8Converter.h"

#include "KestrinRc4KeyUnits.h"
#include "UnitTestText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using unit_test::Ascii;
using unit_test::ByteDump;
using unit_test::Bytes;
using unit_test::ExpectedRC4Hex;
using unit_test::PlainHex;
using unit_test::Units;

DorvWideString Encrypt(const DorvWideString& text, const DorvWideString& key) {
    return EncryptRC4ToHex(text.c_str(), key.c_str());
}

TEST(EncryptRC4ToHexTest, EncryptsPlaintextUnderKey) {
    EXPECT_EQ(Encrypt(WIDE("Plaintext"), WIDE("Key")), WIDE("BBF316E8D940AF0AD3"));
}

// The text is chosen so that, under this key, the cipher bytes are
// 00 0A 9F FF 01 23 45 67 89 AB CD EF: every digit, two per byte, uppercase.
TEST(EncryptRC4ToHexTest, WritesTwoUppercaseDigitsPerByte) {
    EXPECT_EQ(Encrypt(WIDE("Vpn?h7&*|tmc"), WIDE("0UO")), WIDE("000A9FFF0123456789ABCDEF"));
}

struct EmptyCase {
    const char* name;
    const DorvWideChar* text;
    const DorvWideChar* key;
};

TEST(EncryptRC4ToHexTest, GivesEmptyTextWhenThereIsNothingToEncrypt) {
    const EmptyCase cases[] = {
        {"null text", nullptr, WIDE("Key")},
        {"null key", WIDE("Plaintext"), nullptr},
        {"both null", nullptr, nullptr},
        {"empty text", WIDE(""), WIDE("Key")},
        {"empty key", WIDE("Plaintext"), WIDE("")},
        {"text starting with a zero unit", WIDE("\0Plaintext"), WIDE("Key")},
        {"key starting with a zero unit", WIDE("Plaintext"), WIDE("\0Key")},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncryptRC4ToHex(c.text, c.key), WIDE(""));
    }
}

// The bytes that go into the cipher are the UTF-8 of the units as they are,
// read up to the first zero unit; a leading U+FEFF or U+FFFE is a character,
// not a byte-order mark.
struct BytesCase {
    const char* name;
    DorvWideString text;
    DorvWideString key;
    std::string textBytes;
    std::string keyBytes;
};

TEST(EncryptRC4ToHexTest, EncryptsTheUtf8OfTheUnits) {
    const BytesCase cases[] = {
        {"e acute", Units({0xE9}), WIDE("Key"), Bytes({0xC3, 0xA9}), "Key"},
        {"largest two-byte unit", Units({0x7FF}), WIDE("Key"), Bytes({0xDF, 0xBF}), "Key"},
        {"euro sign", Units({0x20AC}), WIDE("Key"), Bytes({0xE2, 0x82, 0xAC}), "Key"},
        {"unit FFFF", Units({0xFFFF}), WIDE("Key"), Bytes({0xEF, 0xBF, 0xBF}), "Key"},
        {"leading FEFF is kept", Units({0xFEFF, 0x41}), WIDE("Key"),
         Bytes({0xEF, 0xBB, 0xBF, 0x41}), "Key"},
        {"leading FFFE is neither dropped nor swapped", Units({0xFFFE, 0x41, 0x42}), WIDE("Key"),
         Bytes({0xEF, 0xBF, 0xBE, 0x41, 0x42}), "Key"},
        {"surrogate pair is one 4-byte sequence", Units({0xD83D, 0xDE00}), WIDE("Key"),
         Bytes({0xF0, 0x9F, 0x98, 0x80}), "Key"},
        {"read up to the first zero unit", Units({0x41, 0x00, 0x42}), WIDE("Key"), "A", "Key"},
        {"key is taken as UTF-8", WIDE("Plaintext"), Units({0x4B, 0xE9}), "Plaintext",
         Bytes({0x4B, 0xC3, 0xA9})},
        {"key read up to its first zero unit", WIDE("Plaintext"), Units({0x4B, 0x00, 0x65}),
         "Plaintext", "K"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DorvWideString result = Encrypt(c.text, c.key);
        EXPECT_EQ(result.size(), 2 * c.textBytes.size());
        EXPECT_EQ(result, ExpectedRC4Hex(c.textBytes, c.keyBytes));
    }
}

// A lone surrogate (which a host text can carry, as ED A0 80 and the like) is
// encrypted as the three bytes the library's converter writes for it, never as
// a stand-in character such as '?' that another text could hold.
// A surrogate without its partner has no UTF-8 form; the cipher text is meant
// for peers that read strict UTF-8, so it is encrypted as Qt writes it, '?'.
// Paired surrogates are untouched (see above).
TEST(EncryptRC4ToHexTest, EncryptsLoneSurrogatesAsReplacementCharacters) {
    const BytesCase cases[] = {
        {"lone high surrogate", Units({0xD800}), WIDE("Key"), Bytes({0x3F}), "Key"},
        {"lone low surrogate before a letter", Units({0xDC00, 0x41}), WIDE("Key"),
         Bytes({0x3F, 0x41}), "Key"},
        {"low then high", Units({0xDC00, 0xD800}), WIDE("Key"), Bytes({0x3F, 0x3F}), "Key"},
        {"lone surrogate in the key", WIDE("Plaintext"), Units({0x4B, 0xD800}), "Plaintext",
         Bytes({0x4B, 0x3F})},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encrypt(c.text, c.key), ExpectedRC4Hex(c.textBytes, c.keyBytes));
    }
}

// Texts whose UTF-8 forms agree in their first n bytes give results that agree
// in their first 2n digits and differ in the next two (same keystream).
struct PrefixCase {
    const char* name;
    DorvWideString a;
    DorvWideString b;
    std::size_t sharedBytes;
};

TEST(EncryptRC4ToHexTest, SharedLeadingBytesGiveSharedLeadingDigits) {
    const PrefixCase cases[] = {
        {"ascii", WIDE("Plaintext"), WIDE("Plainfoo"), 5},
        {"e acute and e circumflex share their lead byte", Units({0xE9}), Units({0xEA}), 1},
        {"text and its extension", WIDE("Plain"), WIDE("Plaintext"), 5},
        {"pair and the next pair", Units({0xD83D, 0xDE00}), Units({0xD83D, 0xDE01}), 3},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DorvWideString a = Encrypt(c.a, WIDE("Key"));
        const DorvWideString b = Encrypt(c.b, WIDE("Key"));
        const std::size_t digits = 2 * c.sharedBytes;
        ASSERT_GE(a.size(), digits);
        ASSERT_GE(b.size(), digits);
        EXPECT_EQ(a.substr(0, digits), b.substr(0, digits));
        if (a.size() > digits && b.size() > digits) {
            EXPECT_NE(a.substr(digits, 2), b.substr(digits, 2));
        }
    }
}

// Long and mixed texts (no lone surrogates) against the kernel over the
// converter's bytes, so the keystream and the hex stay in step far along.
TEST(EncryptRC4ToHexTest, MatchesTheKernelForLongMixedTexts) {
    std::mt19937 random(7u);
    const DorvWideChar pool[] = {0x41, 0x7A, 0x20, 0x7E, 0xE9, 0x3A9, 0x7FF, 0x800, 0x20AC, 0xFFFD};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool / sizeof pool[0]);
    for (int round = 0; round < 50; ++round) {
        DorvWideString text;
        const std::size_t length = 1 + 97 * static_cast<std::size_t>(round);
        while (text.size() < length) {
            const std::size_t index = pick(random);
            if (index == sizeof pool / sizeof pool[0]) {
                text.push_back(0xD83D);
                text.push_back(0xDE00);
            } else {
                text.push_back(pool[index]);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string bytes = WideToUtf8(text.data(), text.data() + text.size());
        EXPECT_EQ(Encrypt(text, WIDE("a longer key of several words")),
                  ExpectedRC4Hex(bytes, "a longer key of several words"));
    }
}

// The build key is 18 printable ASCII characters, exactly those of the
// generated key header, followed by the terminating zero.
TEST(RC4KeyTest, BuildKeyMatchesTheGeneratedUnits) {
    const unsigned expected[] = {KESTRIN_RC4_KEY_UNITS};
    static_assert(KESTRIN_RC4_KEY_LENGTH == 18, "the build key has 18 characters");
    static_assert(sizeof expected / sizeof expected[0] == 18, "the generated key has 18 units");
    for (std::size_t i = 0; i < 18; ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        const unsigned unit = static_cast<std::uint16_t>(g_wszRC4Key[i]);
        EXPECT_GE(unit, 0x21u);
        EXPECT_LE(unit, 0x7Eu);
        EXPECT_EQ(unit, expected[i]);
    }
    EXPECT_EQ(g_wszRC4Key[18], 0);
}

// The build key encrypts like any other key of its bytes.
TEST(RC4KeyTest, BuildKeyEncryptsAsItsAsciiBytes) {
    const std::string keyBytes(g_wszRC4Key, g_wszRC4Key + 18);
    EXPECT_EQ(EncryptRC4ToHex(WIDE("Plaintext"), g_wszRC4Key),
              ExpectedRC4Hex("Plaintext", keyBytes));
}

} // namespace
