// The converter's fast paths against their one-at-a-time meaning: a non-ASCII
// character or a fault at every offset of a block of sixteen; and the build
// key, prepared once, against the reference from the first byte on every call.
#include "CipherRoutes.h"
#include "cipher/TextCipher.h"
#include "frame/Utf8Converter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kestrin;

namespace {

using test_support::Ascii;
using test_support::Bytes;
using test_support::Units;

// One character between ASCII runs, in both of its forms.
struct Insert {
    const char* name;
    std::string bytes;
    DorvWideString units;
};

const Insert kInserts[] = {
    {"two-byte", Bytes({0xC3, 0xA9}), Units({0xE9})},
    {"three-byte", Bytes({0xE2, 0x82, 0xAC}), Units({0x20AC})},
    {"pair", Bytes({0xF0, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00})},
    {"lone high surrogate", Bytes({0xED, 0xA0, 0x80}), Units({0xD800})},
    {"lone low surrogate", Bytes({0xED, 0xB0, 0x80}), Units({0xDC00})},
    {"zero", Bytes({0x00}), Units({0x00})},
};

std::string AsciiRun(std::size_t length) {
    std::string run;
    for (std::size_t i = 0; i < length; ++i)
        run.push_back(static_cast<char>('a' + i % 26));
    return run;
}

// Every split of 40 ASCII characters around the insert, so the insert meets
// every lane of a sixteen-wide block and the short tail after the last one.
TEST(FastPathBoundaryTest, InsertAtEveryOffsetConvertsBothWays) {
    for (const Insert& insert : kInserts) {
        for (std::size_t before = 0; before <= 40; ++before) {
            SCOPED_TRACE(std::string(insert.name) + " after " + std::to_string(before));
            const std::string head = AsciiRun(before);
            const std::string tail = AsciiRun(40 - before);
            const std::string bytes = head + insert.bytes + tail;
            const DorvWideString units = Ascii(head) + insert.units + Ascii(tail);
            EXPECT_EQ(Utf8ToWide(bytes.data(), bytes.data() + bytes.size()), units);
            EXPECT_EQ(WideToUtf8(units.data(), units.data() + units.size()), bytes);
        }
    }
}

// A fault is found wherever it falls in a block, and the first and last
// positions of a long text are no exception.
TEST(FastPathBoundaryTest, FaultAtEveryOffsetIsRefused) {
    for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8) {
        const std::string fault = refused.bytes;
        for (std::size_t before = 0; before <= 40; ++before) {
            SCOPED_TRACE(std::string(refused.fault) + " after " + std::to_string(before));
            const std::string bytes = AsciiRun(before) + fault + AsciiRun(40 - before);
            EXPECT_THROW(Utf8ToWide(bytes.data(), bytes.data() + bytes.size()), std::range_error);
        }
    }
}

// A pair split across the end of a block stays one 4-byte sequence, and a
// high surrogate as the very last unit is encoded alone.
TEST(FastPathBoundaryTest, PairAcrossBlockEndAndHighSurrogateLast) {
    for (std::size_t before = 0; before <= 34; ++before) {
        SCOPED_TRACE(before);
        const DorvWideString head = Ascii(AsciiRun(before));
        const DorvWideString paired = head + Units({0xD83D, 0xDE00}) + Ascii(AsciiRun(20));
        EXPECT_EQ(WideToUtf8(paired.data(), paired.data() + paired.size()),
                  AsciiRun(before) + Bytes({0xF0, 0x9F, 0x98, 0x80}) + AsciiRun(20));
        const DorvWideString endsHigh = head + Units({0xD83D});
        EXPECT_EQ(WideToUtf8(endsHigh.data(), endsHigh.data() + endsHigh.size()),
                  AsciiRun(before) + Bytes({0xED, 0xA0, 0xBD}));
    }
}

// The build key is prepared once and only read after: every call starts the
// keystream at its first byte, at every length around the sixteen-byte steps.
TEST(FastPathBoundaryTest, BuildKeyCallsEachStartTheKeystreamAfresh) {
    for (std::size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        const std::string text = AsciiRun(length);
        const std::string expected =
            test_support::ExpectedRC4Hex(text, test_support::BuildKeyBytes());
        EXPECT_EQ(test_support::EncryptThroughQt(Ascii(text).c_str(), BuildRC4Key()), expected);
        EXPECT_EQ(test_support::EncryptThroughQt(Ascii(text).c_str(), BuildRC4Key()), expected);
        EXPECT_EQ(test_support::EncryptText(text.c_str(), BuildRC4Key()), expected);
    }
}

// Threads that encrypt at once, short texts and texts past the prepared
// prefix, all get the one right answer.
TEST(FastPathBoundaryTest, ConcurrentBuildKeyCallsAgree) {
    const std::string shortText = AsciiRun(100);
    const std::string longText = AsciiRun(5000);
    const std::string expectedShort =
        test_support::ExpectedRC4Hex(shortText, test_support::BuildKeyBytes());
    const std::string expectedLong =
        test_support::ExpectedRC4Hex(longText, test_support::BuildKeyBytes());
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                wrong[t] +=
                    test_support::EncryptText(shortText.c_str(), BuildRC4Key()) != expectedShort;
                wrong[t] +=
                    test_support::EncryptText(longText.c_str(), BuildRC4Key()) != expectedLong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
