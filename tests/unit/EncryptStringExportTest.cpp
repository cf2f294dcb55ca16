// EncryptStringRC4 through its C entry point, against RC4Crypt under the build
// key as the generated header states it.
#include "DorvKestrinMemberServiceSDK.h"
#include "KestrinRc4KeyUnits.h"
#include "cipher/RC4Crypt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string ExpectedHexUnderBuildKey(const std::string& bytes) {
    const unsigned char key[] = {KESTRIN_RC4_KEY_UNITS};
    std::vector<unsigned char> cipher(bytes.size() + 1);
    std::uint32_t count = 0;
    EXPECT_NE(RC4Crypt(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::uint32_t>(bytes.size()), key, sizeof key, cipher.data(),
                       &count),
              0);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint32_t i = 0; i < count; ++i) {
        hex.push_back(kDigits[cipher[i] >> 4]);
        hex.push_back(kDigits[cipher[i] & 0xF]);
    }
    return hex;
}

struct ExportCase {
    const char* name;
    std::string argument;
    std::string encryptedBytes; // what the cipher must see
};

TEST(EncryptStringExportTest, EncryptsTheDecodedTextUnderTheBuildKey) {
    const ExportCase cases[] = {
        {"ascii", "Plaintext", "Plaintext"},
        {"three letters", "abc", "abc"},
        {"two-byte character", "\xC3\xA9", "\xC3\xA9"},
        {"character beyond U+FFFF", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"byte-order mark kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"over-long form re-encoded", "\xC1\x81", "A"},
        {"over-long zero ends the text",
         std::string("AB\xC0\x80"
                     "CD"),
         "AB"},
        {"long text", std::string(5000, 'k'), std::string(5000, 'k')},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncryptStringRC4(c.argument.c_str()), ExpectedHexUnderBuildKey(c.encryptedBytes));
    }
}

TEST(EncryptStringExportTest, SameTextGivesTheSameResultWhateverCameBetween) {
    const std::string first = EncryptStringRC4("repeatable");
    EncryptStringRC4("something else entirely");
    EncryptStringRC4("\x80");
    EXPECT_EQ(EncryptStringRC4("repeatable"), first);
}

TEST(EncryptStringExportTest, EmptyTextReplacesThePreviousResult) {
    const char* previous = EncryptStringRC4("abc");
    ASSERT_STRNE(previous, "");
    const char* empty = EncryptStringRC4("");
    EXPECT_STREQ(empty, "");
}

TEST(EncryptStringExportTest, RefusedTextKeepsThePreviousResultReadable) {
    const char* kept = EncryptStringRC4("abc");
    const std::string expected = kept;
    for (const char* refused : {"\x80", "\xE2\x41\x42", "\xE2\x82", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(refused);
        const char* result = EncryptStringRC4(refused);
        EXPECT_STREQ(result, "");
        EXPECT_NE(result, kept);
        EXPECT_EQ(kept, expected);
    }
    EXPECT_STREQ(EncryptStringRC4(nullptr), "");
    EXPECT_EQ(kept, expected);
}

} // namespace
