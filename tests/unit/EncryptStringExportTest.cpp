// EncryptStringRC4 through its C entry point, against the reference RC4 under
// the build key as the generated header states it; the empty and refused
// texts, and the longest text it takes.
#include "CipherRoutes.h"
#include "DorvKestrinMemberServiceSDK.h"
#include "cipher/TextCipher.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace kestrin;

namespace {

std::string ExpectedHexUnderBuildKey(const std::string& bytes) {
    return test_support::ExpectedRC4Hex(bytes, test_support::BuildKeyBytes());
}

// The constant that the export returns on failure.
const char* FailureResult() {
    return EncryptStringRC4(nullptr);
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
        {"encoded lone surrogate is '?'", "x\xED\xA0\x80y", "x?y"},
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

// An empty text is a result, not a failure: the buffer becomes empty and the
// pointer is the buffer's, not the failure constant.
TEST(EncryptStringExportTest, EmptyTextReplacesThePreviousResult) {
    const char* const failure = FailureResult();
    for (const char* empty : {"", "\xC0\x80"
                                  "ABC"}) {
        SCOPED_TRACE(test_support::ByteDump(empty));
        const char* const previous = EncryptStringRC4("abc");
        ASSERT_STRNE(previous, "");
        const char* const result = EncryptStringRC4(empty);
        EXPECT_STREQ(result, "");
        EXPECT_NE(result, failure);
        // The export writes into two buffers by turns, so the next result
        // is in one of the two.
        const char* const next = EncryptStringRC4("abc");
        EXPECT_TRUE(next == previous || next == result) << "the result is not the export's buffer";
    }
}

TEST(EncryptStringExportTest, RefusedTextKeepsThePreviousResultReadable) {
    const char* kept = EncryptStringRC4("abc");
    const std::string expected = kept;
    for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8) {
        SCOPED_TRACE(refused.fault);
        const char* result = EncryptStringRC4(refused.bytes);
        EXPECT_STREQ(result, "");
        EXPECT_NE(result, kept);
        EXPECT_EQ(kept, expected);
    }
    EXPECT_STREQ(EncryptStringRC4(nullptr), "");
    EXPECT_EQ(kept, expected);
}

// The argument may be the previous result itself: each call encrypts the
// digits of the one before, so the results grow past the buffer's spare bound
// (3 bytes to 196 KiB), and a short text after them is whole again.
TEST(EncryptStringExportTest, PreviousResultAsTheArgument) {
    std::string expected = "abc";
    const char* result = EncryptStringRC4("abc");
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        expected = ExpectedHexUnderBuildKey(expected);
        ASSERT_EQ(result, expected);
        result = EncryptStringRC4(result);
    }
    EXPECT_EQ(std::string(EncryptStringRC4("short")), ExpectedHexUnderBuildKey("short"));
    // The result of a text that took the rewrite, as the argument.
    const char* const previous = EncryptStringRC4("\xC1\x81-prefix");
    EXPECT_EQ(std::string(EncryptStringRC4(previous)),
              ExpectedHexUnderBuildKey(ExpectedHexUnderBuildKey("A-prefix")));
}

TEST(EncryptStringExportTest, LongestTextIsHalfAGibibyte) {
    EXPECT_EQ(kMaxEncryptedTextBytes, std::size_t{536870912});
}

#if defined(__linux__)

// A text of `length` bytes 'a' and its terminating zero, made of one small
// file mapped over and over, so that half a gibibyte of text costs a few
// mebibytes of memory.
class MappedText {
  public:
    explicit MappedText(std::size_t length) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t piece = std::size_t{2} << 20; // a multiple of the page
        m_size = (length + 1 + page - 1) / page * page;
        void* area = mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return;
        m_area = static_cast<char*>(area);
        FILE* file = std::tmpfile();
        if (file == nullptr)
            return;
        const std::string as(piece, 'a');
        std::fwrite(as.data(), 1, as.size(), file);
        std::fflush(file);
        const int fd = fileno(file);
        // Full pieces of 'a'; the last pages are private copies, written here.
        const std::size_t whole = length / piece * piece;
        for (std::size_t at = 0; at < whole; at += piece)
            if (mmap(m_area + at, piece, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
                std::fclose(file);
                return;
            }
        std::fclose(file);
        if (mmap(m_area + whole, m_size - whole, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return;
        std::memset(m_area + whole, 'a', length - whole);
        m_area[length] = '\0';
        m_ready = true;
    }
    ~MappedText() {
        if (m_area != nullptr)
            munmap(m_area, m_size);
    }
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;

    bool Ready() const { return m_ready; }
    const char* Text() const { return m_area; }

  private:
    char* m_area = nullptr;
    std::size_t m_size = 0;
    bool m_ready = false;
};

// One byte over the limit is a failure: the failure constant, with the
// previous result kept.
TEST(EncryptStringExportTest, TextOneByteOverTheLimitIsRefused) {
    const MappedText text(kMaxEncryptedTextBytes + 1);
    ASSERT_TRUE(text.Ready());
    const char* const kept = EncryptStringRC4("abc");
    const std::string expected = kept;
    EXPECT_EQ(EncryptStringRC4(text.Text()), FailureResult());
    EXPECT_EQ(std::string(kept), expected);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRIN_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRIN_UNDER_SANITIZER 1
#endif
#endif

// A text of exactly the limit is encrypted whole: a gibibyte of digits, the
// first of them right. (Not under a sanitizer, whose shadow of
// so large a result would take several more.)
TEST(EncryptStringExportTest, TextAtTheLimitIsEncrypted) {
#if KESTRIN_UNDER_SANITIZER
    GTEST_SKIP() << "too large under a sanitizer";
#else
    const MappedText text(kMaxEncryptedTextBytes);
    ASSERT_TRUE(text.Ready());
    const char* const result = EncryptStringRC4(text.Text());
    ASSERT_NE(result, FailureResult());
    EXPECT_EQ(std::strlen(result), 2 * kMaxEncryptedTextBytes);
    EXPECT_EQ(std::string(result, 64), ExpectedHexUnderBuildKey(std::string(32, 'a')));
    EncryptStringRC4(""); // lets the gibibyte go
#endif
}

#endif // __linux__

} // namespace
