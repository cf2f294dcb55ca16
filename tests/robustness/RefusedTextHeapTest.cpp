// A refused text argument costs no memory: the heap is counted around each
// refused text of every route and size class of the cipher (a short text, one
// within the keystream's prefix and one beyond it, well-formed up to the fault
// or rewritten before it), and of Initial and LoginPolling. The heap holds
// afterwards exactly what it held before, and the previous result reads as it
// did. Where the result's room is there already, and for texts beyond the
// prefix (checked before anything is made), nothing is allocated on the way
// but the exception that carries the refusal; a room made for a text within
// the prefix that is refused late, and the wide text that a refused service
// text was being converted into, are freed.
#include "DorvKestrinMemberServiceSDK.h"
#include "HeapCounter.h"
#include "StandInScenario.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

// What throwing and catching the refusal may take at its peak: the exception
// object and its message.
constexpr std::size_t kRefusalAllowance = 1024;

constexpr std::size_t kPrefix = 256 * 1024; // the keystream prefix's length

struct Refusal {
    const char* name;
    std::size_t previousLength; // the ASCII text encrypted before
    std::string head;           // the refused text: `head`, ASCII up to `length`, `tail`
    std::size_t length;
    std::string tail;
    bool allocatesNothing; // no block is made on the way, not even for a while
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

std::string TextOf(const Refusal& c) {
    std::string text = c.head;
    text.resize(c.length - c.tail.size(), 'a');
    return text + c.tail;
}

// Counts the heap around one call: what it held before, its peak during the
// call, and what it holds after.
class HeapAround {
  public:
    HeapAround() : m_before(HeapBytesLive()) { ResetHeapPeak(); }
    std::size_t PeakGrowth() const { return HeapBytesPeak() - m_before; }
    long long HeldGrowth() const {
        return static_cast<long long>(HeapBytesLive()) - static_cast<long long>(m_before);
    }

  private:
    const std::size_t m_before;
};

class RefusedTextHeapTest : public ::testing::TestWithParam<Refusal> {
  protected:
    static void SetUpTestSuite() {
        UseStandInScenario(R"({"startup_ms": 0})");
        // The first refusal of the process sets up what every later throw
        // reuses; it is not the library's.
        EXPECT_STREQ(EncryptStringRC4("\x80"), "");
    }
};

TEST_P(RefusedTextHeapTest, HoldsWhatItHeld) {
    const Refusal& c = GetParam();
    const std::string previous(c.previousLength, 'p');
    const std::string previousResult = EncryptStringRC4(previous.c_str());
    const char* const held = EncryptStringRC4(previous.c_str());
    const std::string refused = TextOf(c);
    ASSERT_EQ(refused.size(), c.length);

    const HeapAround heap;
    const char* const result = EncryptStringRC4(refused.c_str());
    const std::size_t peak = heap.PeakGrowth();
    const long long kept = heap.HeldGrowth();

    EXPECT_STREQ(result, "");
    EXPECT_NE(result, held);
    if (c.allocatesNothing) {
        EXPECT_LE(peak, kRefusalAllowance) << "bytes allocated on the way to the refusal";
    }
    EXPECT_EQ(kept, 0) << "bytes held after the refusal beyond what was held before";
    EXPECT_EQ(std::string(held), previousResult) << "the previous result changed";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RefusedTextHeapTest,
    ::testing::Values(
        // A short text whose room the library already has.
        Refusal{"ShortStrayContinuation", 30, "", 30, "\x80", true},
        Refusal{"ShortCutSequence", 30, "", 31, "\xE2\x82", true},
        // Within the prefix, in a room the library must first make.
        Refusal{"CutC0WithinThePrefix", 30, "", 20000, "\xC0", false},
        Refusal{"StrayFFAtThePrefixAfterALargeResult", 200000, "", kPrefix, "\xFF", false},
        Refusal{"FaultInTheMiddleWithinThePrefix", 30, "", 100000,
                std::string("\xF4\x90\x80\x80") + std::string(50000, 'z'), false},
        // Within the prefix, rewritten from an over-long form on.
        Refusal{"RewrittenThenCutWithinThePrefix", 30, "\xC1\x81", 50000, "\xE2\x82", false},
        Refusal{"RewrittenThenStrayWithinThePrefix", 5000, "\xED\xA0\x80", 5000, "\x80", true},
        // Beyond the prefix: checked first, rewritten or not.
        Refusal{"StrayFFBeyondThePrefix", 30, "", kPrefix + 1, "\xFF", true},
        Refusal{"RewrittenThenStrayBeyondThePrefix", 200000, "\xED\xA0\x80", 1 << 20, "\x80", true},
        Refusal{"ShortAfterAMebibyte", 1 << 20, "", 1000, "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null text is refused the same way.
TEST_F(RefusedTextHeapTest, ANullTextAllocatesNothing) {
    EncryptStringRC4("held");
    const HeapAround heap;
    EXPECT_STREQ(EncryptStringRC4(nullptr), "");
    EXPECT_LE(heap.PeakGrowth(), kRefusalAllowance);
    EXPECT_EQ(heap.HeldGrowth(), 0);
}

// The service's text arguments: Initial before the service exists, then
// LoginPolling, each with texts refused at their end, short and long; the
// wide text that the refused conversion was writing is freed.
TEST_F(RefusedTextHeapTest, TheServicesTextArgumentsAllocateNothingWhenRefused) {
    const std::string texts[] = {std::string(30, 'a') + "\xFF",
                                 std::string(300000, 'a') + "\xE2\x82",
                                 "\xC1\x81" + std::string(300000, 'a') + "\x80"};
    for (const std::string& text : texts) {
        SCOPED_TRACE("Initial, " + std::to_string(text.size()) + " bytes");
        const HeapAround heap;
        EXPECT_FALSE(Initial(text.c_str()));
        EXPECT_EQ(heap.HeldGrowth(), 0);
    }
    ASSERT_TRUE(Initial("refused-text-heap"));
    for (const std::string& text : texts) {
        SCOPED_TRACE("LoginPolling, " + std::to_string(text.size()) + " bytes");
        const HeapAround heap;
        EXPECT_FALSE(LoginPolling(text.c_str()));
        EXPECT_EQ(heap.HeldGrowth(), 0);
    }
}

} // namespace
