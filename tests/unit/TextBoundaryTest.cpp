// Text crossing the C boundary: taking a NUL-terminated UTF-8 argument and
// handing a result out through a library-owned buffer.
#include "frame/TextBoundary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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
