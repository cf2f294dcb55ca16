// The generator's portable round (compilers other than GCC and Clang, and
// processors other than x86-64), built here on every machine: against the
// reference, at every split of a text and for keys of every length.
#include "cipher/RC4Crypt.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrin;

namespace {

TEST(RC4PortableRoundTest, MatchesTheReferenceAtEverySplit) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text.push_back(static_cast<char>(i * 131 + 17));
    for (std::size_t keyLength : {1u, 5u, 16u, 18u, 40u}) {
        std::string key;
        for (std::size_t k = 0; k < keyLength; ++k)
            key.push_back(static_cast<char>(k * 29 + 3));
        const std::string expected = test_support::ReferenceRC4(text, key);
        for (std::size_t split = 0; split <= 64; ++split) {
            SCOPED_TRACE("key " + std::to_string(keyLength) + ", split " + std::to_string(split));
            RC4State state;
            RC4Schedule(reinterpret_cast<const unsigned char*>(key.data()), key.size(), state);
            std::string out = text;
            auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
            RC4Crypt(state, bytes, split, bytes);
            RC4Crypt(state, bytes + split, out.size() - split, bytes + split);
            ASSERT_EQ(test_support::ByteDump(out), test_support::ByteDump(expected));
        }
    }
}

} // namespace
