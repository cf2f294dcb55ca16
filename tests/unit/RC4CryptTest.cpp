// The RC4 kernel: published keystreams at far offsets, the classic short
// vector, and the call contract (results, count, untouched output on refusal,
// a fresh keystream on every call).
#include "cipher/RC4Crypt.h"

#include "UnitTestText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using unit_test::ByteDump;
using unit_test::FromHex;

const unsigned char* AsBytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Keystream bytes [offset, offset + 16) of `keyHex`: the cipher of zero bytes.
struct KeystreamCase {
    const char* keyHex;
    std::uint32_t offset;
    const char* expectedHex;
};

TEST(RC4CryptTest, MatchesPublishedKeystreams) {
    const KeystreamCase cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const KeystreamCase& c : cases) {
        SCOPED_TRACE(std::string(c.keyHex) + " at " + std::to_string(c.offset));
        const std::string key = FromHex(c.keyHex);
        const std::vector<unsigned char> zeros(c.offset + 16, 0);
        std::vector<unsigned char> stream(zeros.size(), 0xAA);
        std::uint32_t count = 0;
        ASSERT_EQ(RC4Crypt(zeros.data(), static_cast<std::uint32_t>(zeros.size()), AsBytes(key),
                           static_cast<std::uint32_t>(key.size()), stream.data(), &count),
                  -1);
        EXPECT_EQ(count, zeros.size());
        const std::string window(reinterpret_cast<const char*>(stream.data()) + c.offset, 16);
        EXPECT_EQ(ByteDump(window), ByteDump(FromHex(c.expectedHex)));
    }
}

TEST(RC4CryptTest, EncryptsAndDecryptsPlaintextUnderKey) {
    const std::string plain = "Plaintext";
    const std::string key = "Key";
    unsigned char cipher[9] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(RC4Crypt(AsBytes(plain), 9, AsBytes(key), 3, cipher, &count), -1);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(ByteDump(std::string(reinterpret_cast<const char*>(cipher), 9)),
              ByteDump(FromHex("BBF316E8D940AF0AD3")));

    // The same call over the cipher text gives the plain text back.
    unsigned char back[9] = {};
    ASSERT_EQ(RC4Crypt(cipher, 9, AsBytes(key), 3, back, &count), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), 9), plain);
}

// Writes exactly `inputLength` bytes: the byte after the output stays as it was.
TEST(RC4CryptTest, WritesOnlyInputLengthBytes) {
    const std::string plain = "Plaintext";
    const std::string key = "Key";
    unsigned char output[12];
    std::memset(output, 0x5A, sizeof output);
    std::uint32_t count = 0;
    ASSERT_EQ(RC4Crypt(AsBytes(plain), 4, AsBytes(key), 3, output, &count), -1);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ByteDump(std::string(reinterpret_cast<const char*>(output), 5)), "BB F3 16 E8 5A");
}

// The state is made from the key on every call; nothing carries over.
TEST(RC4CryptTest, EachCallStartsTheKeystreamAfresh) {
    const std::string plain = "the same input, twice over";
    const std::string key = "Key";
    const auto length = static_cast<std::uint32_t>(plain.size());
    std::vector<unsigned char> first(length), second(length);
    std::uint32_t count = 0;
    ASSERT_EQ(RC4Crypt(AsBytes(plain), length, AsBytes(key), 3, first.data(), &count), -1);
    ASSERT_EQ(RC4Crypt(AsBytes(plain), length, AsBytes(key), 3, second.data(), &count), -1);
    EXPECT_EQ(first, second);
}

TEST(RC4CryptTest, EmptyInputSucceedsWithZeroCount) {
    const std::string key = "Key";
    const unsigned char input[1] = {0x41};
    unsigned char output[1] = {0x5A};
    std::uint32_t count = 0xDEADBEEF;
    EXPECT_EQ(RC4Crypt(input, 0, AsBytes(key), 3, output, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(output[0], 0x5A);
}

// A refusal returns 0 and leaves both the output and the count as they were.
struct RefusalCase {
    const char* name;
    bool nullInput;
    bool nullKey;
    bool nullOutput;
    std::uint32_t keyLength;
};

TEST(RC4CryptTest, RefusesMissingArgumentsWithoutWriting) {
    const RefusalCase cases[] = {
        {"null input", true, false, false, 3},
        {"null key", false, true, false, 3},
        {"null output", false, false, true, 3},
        {"zero key length", false, false, false, 0},
    };
    const std::string plain = "Plaintext";
    const std::string key = "Key";
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char output[9];
        std::memset(output, 0x5A, sizeof output);
        std::uint32_t count = 0xDEADBEEF;
        EXPECT_EQ(RC4Crypt(c.nullInput ? nullptr : AsBytes(plain), 9,
                           c.nullKey ? nullptr : AsBytes(key), c.keyLength,
                           c.nullOutput ? nullptr : output, &count),
                  0);
        EXPECT_EQ(count, 0xDEADBEEFu);
        EXPECT_EQ(ByteDump(std::string(reinterpret_cast<const char*>(output), 9)),
                  "5A 5A 5A 5A 5A 5A 5A 5A 5A");
    }
}

} // namespace
