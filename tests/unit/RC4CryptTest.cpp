// The RC4 generator: published keystreams at far offsets and the classic
// short vector, a state that carries on across calls at any split, and the
// prepared key's keystream prefix against the generator run straight on.
#include "cipher/RC4Crypt.h"
#include "CipherRoutes.h"
#include "cipher/TextCipher.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

using test_support::ByteDump;
using test_support::FromHex;

const unsigned char* AsBytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string Crypt(const std::string& key, const std::string& text) {
    RC4State state;
    RC4Schedule(AsBytes(key), key.size(), state);
    std::string out(text.size(), '\0');
    RC4Crypt(state, AsBytes(text), text.size(), reinterpret_cast<unsigned char*>(&out[0]));
    return out;
}

// Keystream bytes [offset, offset + 16) of `keyHex`: the cipher of zero bytes.
struct KeystreamCase {
    const char* keyHex;
    std::uint32_t offset;
    const char* expectedHex;
};

const KeystreamCase kPublishedKeystreams[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};

TEST(RC4CryptTest, MatchesPublishedKeystreams) {
    for (const KeystreamCase& c : kPublishedKeystreams) {
        SCOPED_TRACE(std::string(c.keyHex) + " at " + std::to_string(c.offset));
        const std::string stream = Crypt(FromHex(c.keyHex), std::string(c.offset + 16, '\0'));
        EXPECT_EQ(ByteDump(stream.substr(c.offset, 16)), ByteDump(FromHex(c.expectedHex)));
    }
}

// The same keystreams through the prepared key and the hexadecimal writer,
// which is the way the export reaches them (all within the prepared prefix;
// KeystreamHexWriterTest crosses its end).
TEST(RC4CryptTest, PreparedKeyGivesThePublishedKeystreams) {
    for (const KeystreamCase& c : kPublishedKeystreams) {
        SCOPED_TRACE(std::string(c.keyHex) + " at " + std::to_string(c.offset));
        const std::string key = FromHex(c.keyHex);
        RC4PreparedKey prepared;
        PrepareRC4Key(AsBytes(key), key.size(), prepared);
        const std::vector<unsigned char> zeros(c.offset + 16, 0);
        std::string hex(2 * zeros.size(), '\0');
        KeystreamHexWriter(prepared).Write(zeros.data(), zeros.size(), &hex[0]);
        EXPECT_EQ(FromHex(hex.substr(2 * c.offset)), FromHex(c.expectedHex));
    }
}

TEST(RC4CryptTest, EncryptsAndDecryptsPlaintextUnderKey) {
    const std::string cipher = Crypt("Key", "Plaintext");
    EXPECT_EQ(ByteDump(cipher), ByteDump(FromHex("BBF316E8D940AF0AD3")));
    EXPECT_EQ(Crypt("Key", cipher), "Plaintext");
}

// Writes exactly `length` bytes: the byte after the output stays as it was.
TEST(RC4CryptTest, WritesOnlyLengthBytes) {
    RC4State state;
    RC4Schedule(AsBytes("Key"), 3, state);
    unsigned char output[12];
    std::memset(output, 0x5A, sizeof output);
    RC4Crypt(state, AsBytes("Plaintext"), 4, output);
    EXPECT_EQ(ByteDump(std::string(reinterpret_cast<const char*>(output), 5)), "BB F3 16 E8 5A");
}

// The generator runs sixteen steps a round from an aligned position: a text
// cut into two calls anywhere, the second starting at every phase of a round,
// gives the keystream of one call, and so does encrypting in place.
TEST(RC4CryptTest, CarriesOnAcrossCallsAtEverySplit) {
    std::mt19937 random(5u);
    std::string text(700, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    const std::string key = "a key of some length";
    const std::string whole = test_support::ReferenceRC4(text, key);
    EXPECT_EQ(Crypt(key, text), whole);
    for (std::size_t split = 0; split <= 300; ++split) {
        SCOPED_TRACE(split);
        RC4State state;
        RC4Schedule(AsBytes(key), key.size(), state);
        std::string out = text;
        auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
        RC4Crypt(state, bytes, split, bytes);
        RC4Crypt(state, bytes + split, out.size() - split, bytes + split);
        ASSERT_EQ(ByteDump(out), ByteDump(whole));
    }
}

// Keys of every length that a schedule repeats differently, against the
// reference, over lengths around the sixteen-step rounds.
TEST(RC4CryptTest, MatchesTheReferenceForKeysOfEveryLength) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<char>(i * 31 + 7));
    for (std::size_t keyLength = 1; keyLength <= 40; ++keyLength) {
        std::string key;
        for (std::size_t k = 0; k < keyLength; ++k)
            key.push_back(static_cast<char>(0xF0 ^ (k * 13)));
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 300u}) {
            SCOPED_TRACE("key " + std::to_string(keyLength) + ", text " + std::to_string(length));
            const std::string part = text.substr(0, length);
            ASSERT_EQ(ByteDump(Crypt(key, part)), ByteDump(test_support::ReferenceRC4(part, key)));
        }
    }
}

} // namespace
