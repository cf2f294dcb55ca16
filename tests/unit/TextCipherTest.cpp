// The route through the wide form and Qt that the library's routes are held
// to: which UTF-8 bytes are encrypted for a given text, how the cipher bytes
// are written as hexadecimal, the empty results; the keystream writer fed in
// pieces; and the build's own key.
#include "cipher/TextCipher.h"
#include "CipherRoutes.h"
#include "cipher/RC4Key.h"
#include "frame/Utf8Converter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

using test_support::Ascii;
using test_support::Bytes;
using test_support::ExpectedRC4Hex;
using test_support::Units;

RC4PreparedKey Prepared(const std::string& keyBytes) {
    RC4PreparedKey prepared;
    PrepareRC4Key(reinterpret_cast<const unsigned char*>(keyBytes.data()), keyBytes.size(),
                  prepared);
    return prepared;
}

std::string Encrypt(const DorvWideString& text, const std::string& key) {
    return test_support::EncryptThroughQt(text.c_str(), Prepared(key));
}

TEST(QtRouteTest, EncryptsPlaintextUnderKey) {
    EXPECT_EQ(Encrypt(WIDE("Plaintext"), "Key"), "BBF316E8D940AF0AD3");
}

// The text is chosen so that, under this key, the cipher bytes are
// 00 0A 9F FF 01 23 45 67 89 AB CD EF: every digit, two per byte, uppercase.
TEST(QtRouteTest, WritesTwoUppercaseDigitsPerByte) {
    EXPECT_EQ(Encrypt(WIDE("Vpn?h7&*|tmc"), "0UO"), "000A9FFF0123456789ABCDEF");
}

TEST(QtRouteTest, GivesEmptyTextWhenThereIsNothingToEncrypt) {
    EXPECT_EQ(Encrypt(WIDE(""), "Key"), "");
    EXPECT_EQ(Encrypt(DorvWideString(WIDE("\0Plaintext"), 10), "Key"), "");
}

// The bytes that go into the cipher are the UTF-8 of the units as they are,
// read up to the first zero unit; a leading U+FEFF or U+FFFE is a character,
// not a byte-order mark.
struct BytesCase {
    const char* name;
    DorvWideString text;
    std::string textBytes;
};

TEST(QtRouteTest, EncryptsTheUtf8OfTheUnits) {
    const BytesCase cases[] = {
        {"e acute", Units({0xE9}), Bytes({0xC3, 0xA9})},
        {"largest two-byte unit", Units({0x7FF}), Bytes({0xDF, 0xBF})},
        {"euro sign", Units({0x20AC}), Bytes({0xE2, 0x82, 0xAC})},
        {"unit FFFF", Units({0xFFFF}), Bytes({0xEF, 0xBF, 0xBF})},
        {"leading FEFF is kept", Units({0xFEFF, 0x41}), Bytes({0xEF, 0xBB, 0xBF, 0x41})},
        {"leading FFFE is neither dropped nor swapped", Units({0xFFFE, 0x41, 0x42}),
         Bytes({0xEF, 0xBF, 0xBE, 0x41, 0x42})},
        {"surrogate pair is one 4-byte sequence", Units({0xD83D, 0xDE00}),
         Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"read up to the first zero unit", Units({0x41, 0x00, 0x42}), "A"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = Encrypt(c.text, "Key");
        EXPECT_EQ(result.size(), 2 * c.textBytes.size());
        EXPECT_EQ(result, ExpectedRC4Hex(c.textBytes, "Key"));
    }
}

// A surrogate without its partner (which a host text can carry, as ED A0 80
// and the like) has no UTF-8 form: it is encrypted as Qt writes it, '?', so
// its result is that of a text with '?' in its place. Paired surrogates are
// untouched (see above).
TEST(QtRouteTest, EncryptsLoneSurrogatesAsQuestionMarks) {
    const BytesCase cases[] = {
        {"lone high surrogate", Units({0xD800}), "?"},
        {"lone low surrogate before a letter", Units({0xDC00, 0x41}), "?A"},
        {"low then high", Units({0xDC00, 0xD800}), "??"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encrypt(c.text, "Key"), ExpectedRC4Hex(c.textBytes, "Key"));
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

TEST(QtRouteTest, SharedLeadingBytesGiveSharedLeadingDigits) {
    const PrefixCase cases[] = {
        {"ascii", WIDE("Plaintext"), WIDE("Plainfoo"), 5},
        {"e acute and e circumflex share their lead byte", Units({0xE9}), Units({0xEA}), 1},
        {"text and its extension", WIDE("Plain"), WIDE("Plaintext"), 5},
        {"pair and the next pair", Units({0xD83D, 0xDE00}), Units({0xD83D, 0xDE01}), 3},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = Encrypt(c.a, "Key");
        const std::string b = Encrypt(c.b, "Key");
        const std::size_t digits = 2 * c.sharedBytes;
        ASSERT_GE(a.size(), digits);
        ASSERT_GE(b.size(), digits);
        EXPECT_EQ(a.substr(0, digits), b.substr(0, digits));
        if (a.size() > digits && b.size() > digits) {
            EXPECT_NE(a.substr(digits, 2), b.substr(digits, 2));
        }
    }
}

// Long and mixed texts (no lone surrogates) against the reference over the
// converter's bytes, so the keystream and the hex stay in step far along,
// past the prepared prefix too.
TEST(QtRouteTest, MatchesTheReferenceForLongMixedTexts) {
    std::mt19937 random(7u);
    const DorvWideChar pool[] = {0x41, 0x7A, 0x20, 0x7E, 0xE9, 0x3A9, 0x7FF, 0x800, 0x20AC, 0xFFFD};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool / sizeof pool[0]);
    const std::string key = "a longer key of several words";
    for (int round = 0; round < 50; ++round) {
        DorvWideString text;
        const std::size_t length = 1 + 197 * static_cast<std::size_t>(round);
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
        EXPECT_EQ(Encrypt(text, key), ExpectedRC4Hex(bytes, key));
    }
}

// The keystream writer fed in two or three pieces, cut anywhere near the
// generator's rounds and the end of the prefix, gives the digits of one pass.
TEST(KeystreamHexWriterTest, CarriesOnAcrossPieces) {
    const std::string key = "piece key";
    const RC4PreparedKey prepared = Prepared(key);
    std::string text;
    const std::size_t prefix = RC4PreparedKey::kPrefixBytes;
    for (std::size_t i = 0; i < prefix + 5000; ++i)
        text.push_back(static_cast<char>(i * 131 % 251));
    const std::string expected = ExpectedRC4Hex(text, key);
    const std::size_t cuts[] = {0,
                                1,
                                15,
                                16,
                                17,
                                prefix - 1,
                                prefix,
                                prefix + 1,
                                prefix + 15,
                                prefix + 900,
                                prefix + 4999,
                                prefix + 5000};
    for (const std::size_t first : cuts) {
        for (const std::size_t second : cuts) {
            if (second < first)
                continue;
            SCOPED_TRACE(std::to_string(first) + ", " + std::to_string(second));
            std::string hex(2 * text.size(), '#');
            KeystreamHexWriter writer(prepared);
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            writer.Write(bytes, first, &hex[0]);
            writer.Write(bytes + first, second - first, &hex[2 * first]);
            writer.Write(bytes + second, text.size() - second, &hex[2 * second]);
            ASSERT_EQ(hex, expected);
        }
    }
}

// The build key is 18 printable ASCII characters, exactly those that the
// generated header holds masked, and the prepared build key is that key.
TEST(RC4KeyTest, BuildKeyIsTheGeneratedKey) {
    unsigned char key[kRC4KeyLength];
    UnmaskRC4Key(key);
    const std::string expected = test_support::BuildKeyBytes();
    ASSERT_EQ(expected.size(), kRC4KeyLength);
    for (std::size_t i = 0; i < kRC4KeyLength; ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        EXPECT_GE(key[i], 0x21u);
        EXPECT_LE(key[i], 0x7Eu);
        EXPECT_EQ(key[i], static_cast<unsigned char>(expected[i]));
    }
    EXPECT_EQ(test_support::EncryptThroughQt(WIDE("Plaintext"), BuildRC4Key()),
              ExpectedRC4Hex("Plaintext", expected));
}

// The masked form shows none of the key's bytes: every stored byte has its
// high bit set, so none is printable ASCII.
TEST(RC4KeyTest, MaskedKeyHasNoPrintableByte) {
    const unsigned masked[] = {KESTRIN_RC4_KEY_MASKED};
    const unsigned mask[] = {KESTRIN_RC4_KEY_MASK};
    for (std::size_t i = 0; i < kRC4KeyLength; ++i) {
        EXPECT_GE(masked[i], 0x80u) << "byte " << i;
        EXPECT_GE(mask[i], 0x80u) << "byte " << i;
    }
}

} // namespace
