// Text crossing the C boundary: taking a NUL-terminated UTF-8 argument and
// handing a result out through a library-owned buffer.
#include "frame/TextBoundary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace kestrin;

namespace {

using test_support::ByteDump;
using test_support::UnitDump;
using test_support::Units;

TEST(TextBoundaryTest, TakeRefusesNullWithInvalidArgument) {
    EXPECT_THROW(TakeTextArgument(nullptr), std::invalid_argument);
}

// The refusal's type is what the export barrier turns into the failure
// result; its message reaches no host.
TEST(TextBoundaryTest, TakeRefusesInvalidUtf8AsARangeError) {
    for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8) {
        SCOPED_TRACE(std::string(refused.fault) + ": " + ByteDump(refused.bytes));
        EXPECT_THROW(TakeTextArgument(refused.bytes), std::range_error);
    }
}

// The argument ends at its first zero byte; nothing after it is read, so an
// invalid byte there does not matter.
TEST(TextBoundaryTest, TakeStopsAtTheFirstZeroByte) {
    const char withTail[] = "ab\0cd";
    EXPECT_EQ(TakeTextArgument(withTail), WIDE("ab"));
    const char invalidAfterZero[] = "\xC3\xA9\0\x80";
    EXPECT_EQ(UnitDump(TakeTextArgument(invalidAfterZero)), UnitDump(Units({0xE9})));
    EXPECT_EQ(TakeTextArgument(""), WIDE(""));
}

TEST(TextBoundaryTest, TakeDecodesMultiByteText) {
    EXPECT_EQ(UnitDump(TakeTextArgument("a\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80")),
              UnitDump(Units({0x61, 0xE9, 0xD83D, 0xDE00, 0xD800})));
}

TEST(TextBoundaryTest, HandOutReplacesTheBufferAndPointsIntoIt) {
    std::string buffer = "an earlier, longer result text";
    const char* result = HandOutText(buffer, Units({0x61, 0xE9, 0xD83D, 0xDE00, 0xD800}));
    EXPECT_EQ(result, buffer.c_str());
    EXPECT_EQ(ByteDump(buffer), "61 C3 A9 F0 9F 98 80 ED A0 80");
    EXPECT_EQ(result[buffer.size()], '\0');
}

// An empty result is a pointer to a single zero byte, never null.
TEST(TextBoundaryTest, HandOutOfEmptyTextIsAnEmptyString) {
    std::string buffer = "previous";
    const char* result = HandOutText(buffer, DorvWideString());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, buffer.c_str());
    EXPECT_EQ(result[0], '\0');
    EXPECT_TRUE(buffer.empty());
}

} // namespace

namespace {

// Hands out `text` through `buffer`, checking on the way that the previous
// result is intact while the new one is written.
const char* HandOutChecked(ResultBuffer& buffer, const std::string& text, const char* previous,
                           const std::string& previousText) {
    return buffer.HandOut(text.size(), [&](char* data) {
        if (previous != nullptr) {
            EXPECT_EQ(std::string(previous), previousText) << "the previous result changed";
        }
        std::memcpy(data, text.data(), text.size());
        return text.size();
    });
}

// Texts of sizes that cross the buffer's bounds both ways, one after the
// other: each result is intact, and besides it the buffer keeps at most the
// stated bound.
TEST(ResultBufferTest, EachResultIsWholeAndTheSpareStaysBounded) {
    const std::size_t sizes[] = {
        0,  3,         200,       5000, 40 * 1024, 3,         1 << 20,      1 << 20, (1 << 20) - 1,
        17, 64 * 1024, 64 * 1024, 30,   0,         30 * 1024, 30 * 1024 + 1};
    ResultBuffer buffer;
    const char* previous = nullptr;
    std::string previousText;
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string text(sizes[i], static_cast<char>('a' + i));
        const char* const result = HandOutChecked(buffer, text, previous, previousText);
        ASSERT_EQ(std::string(result), text);
        ASSERT_EQ(result[text.size()], '\0');
        EXPECT_LE(buffer.HeldCapacity() + buffer.SpareCapacity(),
                  text.size() + ResultBuffer::kKeptBeyondResult);
        previous = result;
        previousText = text;
    }
}

// A result far shorter than the room it asked for (as a rewritten text can
// be) does not leave a block larger than the bound held.
TEST(ResultBufferTest, AShortResultInALargeRoomIsMovedToABlockOfItsSize) {
    ResultBuffer buffer;
    const std::size_t room = 4 * ResultBuffer::kBlockSlackBound;
    const char* const result = buffer.HandOut(room, [](char* data) {
        std::memcpy(data, "ab", 2);
        return std::size_t{2};
    });
    EXPECT_STREQ(result, "ab");
    EXPECT_LE(buffer.HeldCapacity() + buffer.SpareCapacity(), 2 + ResultBuffer::kKeptBeyondResult);
}

// Results of one size alternate between the same two blocks: no allocation.
TEST(ResultBufferTest, SteadyCallsReuseTwoBlocks) {
    ResultBuffer buffer;
    const std::string text(100, 'x');
    const char* const first = HandOutChecked(buffer, text, nullptr, "");
    const char* const second = HandOutChecked(buffer, text, first, text);
    EXPECT_NE(first, second);
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(HandOutChecked(buffer, text, second, text), first);
        EXPECT_EQ(HandOutChecked(buffer, text, first, text), second);
    }
}

// Writing over the held result: steady large results reuse the held block,
// unless the argument lies in it, when the spare takes the new result and
// the argument stays intact while it is read.
TEST(ResultBufferTest, LargeResultsAreWrittenOverTheHeldOneUnlessTheArgumentIsInIt) {
    ResultBuffer buffer;
    constexpr std::size_t size = 4 * ResultBuffer::kBlockSlackBound;
    const std::string argument(size, 'q');
    auto copyOf = [&](const char* text) {
        return [text](char* data) {
            std::memmove(data, text, size);
            return size;
        };
    };
    const char* const first = buffer.HandOut(size, copyOf(argument.c_str()));
    const char* const over =
        buffer.HandOutOver(argument.data(), size, size, copyOf(argument.c_str()));
    EXPECT_EQ(over, first) << "the held block was not reused";
    EXPECT_EQ(std::string(over), argument);
    EXPECT_EQ(buffer.SpareCapacity(), 0u);

    const std::string previous = over;
    const char* const fromHeld = buffer.HandOutOver(over, size, size, [&](char* data) {
        EXPECT_EQ(std::string(over, size), previous) << "the argument changed while read";
        std::memcpy(data, over, size);
        return size;
    });
    EXPECT_NE(fromHeld, over);
    EXPECT_EQ(std::string(fromHeld), previous);
    EXPECT_LE(buffer.HeldCapacity() + buffer.SpareCapacity(),
              size + ResultBuffer::kKeptBeyondResult);
}

// A writer that throws leaves the held result as it was.
TEST(ResultBufferTest, AThrowingWriterKeepsTheHeldResult) {
    ResultBuffer buffer;
    const char* const held = HandOutChecked(buffer, "kept", nullptr, "");
    EXPECT_THROW(buffer.HandOut(10,
                                [](char* data) -> std::size_t {
                                    std::memset(data, '!', 10);
                                    throw std::range_error("bad conversion");
                                }),
                 std::range_error);
    EXPECT_STREQ(held, "kept");
}

TEST(TextBoundaryTest, TakeTextBytesRefusesNullAndStopsAtTheZeroByte) {
    EXPECT_THROW(TakeTextBytes(nullptr), std::invalid_argument);
    EXPECT_EQ(TakeTextBytes("ab\0cd"), "ab");
    EXPECT_EQ(TakeTextBytes("\xFF\x80"), "\xFF\x80") << "bytes are taken as they are";
}

} // namespace
