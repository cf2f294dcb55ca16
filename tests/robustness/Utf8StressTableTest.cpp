// The cases of the well-known UTF-8 decoder stress test, written here as
// bytes, through EncryptStringRC4 and LoginPolling. Over-long forms and 5- and
// 6-byte forms decode to their value when it is at most U+10FFFF; stray and
// bad continuation bytes, values above U+10FFFF and cut-off sequences are
// refused: the export gives its failure result and changes nothing. The
// refusals that the tests share go through the same two checks.
#include "DorvKestrinMemberServiceSDK.h"
#include "StandInScenario.h"
#include "TestSupport.h"
#include "json/JsonReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum Outcome { kRefused, kDecodes };

// One row of the table, run through both tests. A refused row is judged by its outcome alone: both
// tests return before they read units or cipherInput, so those stay empty there.
struct StressCase {
    const char* section;
    // Handed to the exports as a NUL-terminated text, so a row cannot hold a raw zero byte. That
    // is why the plain form of U+0000 is the empty text, and why the 4.3 rows need over-long forms
    // to put a zero unit before the 'A'.
    const char* bytes;
    Outcome outcome;
    // For a text that decodes: its units, and the standard UTF-8 that the
    // cipher encrypts for them (up to a zero unit; a lone surrogate as '?').
    std::u16string units;
    // Goes through the same export as bytes, and the two results must match. For the over-long C0
    // AF this is "/", so both must encrypt the single byte 2F.
    const char* cipherInput;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StressCase. Test names carry just the row's index; the section printed here tells which row
// failed.
void PrintTo(const StressCase& stress, std::ostream* out) {
    *out << stress.section;
}

const StressCase kStressCases[] = {
    {"1 correct text: Greek kosme", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5", kDecodes,
     u"\u03BA\u1F79\u03C3\u03BC\u03B5", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5"},
    {"2.1.1 first 1-byte U+0000 (ends the text)", "", kDecodes, u"", ""},
    {"2.1.2 first 2-byte U+0080", "\xC2\x80", kDecodes, u"\u0080", "\xC2\x80"},
    {"2.1.3 first 3-byte U+0800", "\xE0\xA0\x80", kDecodes, u"\u0800", "\xE0\xA0\x80"},
    {"2.1.4 first 4-byte U+10000", "\xF0\x90\x80\x80", kDecodes, u"\U00010000", "\xF0\x90\x80\x80"},
    {"2.1.5 first 5-byte U+200000 (above U+10FFFF)", "\xF8\x88\x80\x80\x80", kRefused, u"", ""},
    {"2.1.6 first 6-byte U+4000000 (above U+10FFFF)", "\xFC\x84\x80\x80\x80\x80", kRefused, u"",
     ""},
    {"2.2.1 last 1-byte U+007F", "\x7F", kDecodes, u"\u007F", "\x7F"},
    {"2.2.2 last 2-byte U+07FF", "\xDF\xBF", kDecodes, u"\u07FF", "\xDF\xBF"},
    {"2.2.3 last 3-byte U+FFFF", "\xEF\xBF\xBF", kDecodes, u"\uFFFF", "\xEF\xBF\xBF"},
    {"2.2.4 last 4-byte U+1FFFFF (above U+10FFFF)", "\xF7\xBF\xBF\xBF", kRefused, u"", ""},
    {"2.2.5 last 5-byte U+3FFFFFF", "\xFB\xBF\xBF\xBF\xBF", kRefused, u"", ""},
    {"2.2.6 last 6-byte U+7FFFFFFF", "\xFD\xBF\xBF\xBF\xBF\xBF", kRefused, u"", ""},
    {"2.3.1 U+D7FF", "\xED\x9F\xBF", kDecodes, u"\uD7FF", "\xED\x9F\xBF"},
    {"2.3.2 U+E000", "\xEE\x80\x80", kDecodes, u"\uE000", "\xEE\x80\x80"},
    {"2.3.3 U+FFFD", "\xEF\xBF\xBD", kDecodes, u"\uFFFD", "\xEF\xBF\xBD"},
    {"2.3.4 U+10FFFF", "\xF4\x8F\xBF\xBF", kDecodes, u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"2.3.5 U+110000", "\xF4\x90\x80\x80", kRefused, u"", ""},
    {"3.1.1 first continuation byte 0x80", "\x80", kRefused, u"", ""},
    {"3.1.2 last continuation byte 0xBF", "\xBF", kRefused, u"", ""},
    {"3.1.3 2 continuation bytes", "\x80\xBF", kRefused, u"", ""},
    {"3.1.4 3 continuation bytes", "\x80\xBF\x80", kRefused, u"", ""},
    {"3.1.5 4 continuation bytes", "\x80\xBF\x80\xBF", kRefused, u"", ""},
    {"3.1.6 5 continuation bytes", "\x80\xBF\x80\xBF\x80", kRefused, u"", ""},
    {"3.1.7 6 continuation bytes", "\x80\xBF\x80\xBF\x80\xBF", kRefused, u"", ""},
    {"3.1.8 7 continuation bytes", "\x80\xBF\x80\xBF\x80\xBF\x80", kRefused, u"", ""},
    {"3.1.9 all 64 continuation bytes",
     "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96"
     "\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD"
     "\xAE\xAF\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF",
     kRefused, u"", ""},
    {"3.2.1 2-byte first bytes, each followed by a space",
     "\xC0\x20\xC1\x20\xC2\x20\xC3\x20\xC4\x20\xC5\x20\xC6\x20\xC7\x20\xC8\x20\xC9\x20\xCA\x20\xCB"
     "\x20\xCC\x20\xCD\x20\xCE\x20\xCF\x20\xD0\x20\xD1\x20\xD2\x20\xD3\x20\xD4\x20\xD5\x20\xD6\x20"
     "\xD7\x20\xD8\x20\xD9\x20\xDA\x20\xDB\x20\xDC\x20\xDD\x20\xDE\x20\xDF\x20",
     kRefused, u"", ""},
    {"3.2.2 3-byte first bytes, each followed by a space",
     "\xE0\x20\xE1\x20\xE2\x20\xE3\x20\xE4\x20\xE5\x20\xE6\x20\xE7\x20\xE8\x20\xE9\x20\xEA\x20\xEB"
     "\x20\xEC\x20\xED\x20\xEE\x20\xEF\x20",
     kRefused, u"", ""},
    {"3.2.3 4-byte first bytes, each followed by a space",
     "\xF0\x20\xF1\x20\xF2\x20\xF3\x20\xF4\x20\xF5\x20\xF6\x20\xF7\x20", kRefused, u"", ""},
    {"3.2.4 5-byte first bytes, each followed by a space", "\xF8\x20\xF9\x20\xFA\x20\xFB\x20",
     kRefused, u"", ""},
    {"3.2.5 6-byte first bytes, each followed by a space", "\xFC\x20\xFD\x20", kRefused, u"", ""},
    {"3.3.1 2-byte U+0000, last byte missing", "\xC0", kRefused, u"", ""},
    {"3.3.1 2-byte U+0000, last byte missing, then quote", "\xC0\x22", kRefused, u"", ""},
    {"3.3.2 3-byte U+0000, last byte missing", "\xE0\x80", kRefused, u"", ""},
    {"3.3.2 3-byte U+0000, last byte missing, then quote", "\xE0\x80\x22", kRefused, u"", ""},
    {"3.3.3 4-byte U+0000, last byte missing", "\xF0\x80\x80", kRefused, u"", ""},
    {"3.3.3 4-byte U+0000, last byte missing, then quote", "\xF0\x80\x80\x22", kRefused, u"", ""},
    {"3.3.4 5-byte U+0000, last byte missing", "\xF8\x80\x80\x80", kRefused, u"", ""},
    {"3.3.4 5-byte U+0000, last byte missing, then quote", "\xF8\x80\x80\x80\x22", kRefused, u"",
     ""},
    {"3.3.5 6-byte U+0000, last byte missing", "\xFC\x80\x80\x80\x80", kRefused, u"", ""},
    {"3.3.5 6-byte U+0000, last byte missing, then quote", "\xFC\x80\x80\x80\x80\x22", kRefused,
     u"", ""},
    {"3.3.6 2-byte U+07FF, last byte missing", "\xDF", kRefused, u"", ""},
    {"3.3.6 2-byte U+07FF, last byte missing, then quote", "\xDF\x22", kRefused, u"", ""},
    {"3.3.7 3-byte U+FFFF, last byte missing", "\xEF\xBF", kRefused, u"", ""},
    {"3.3.7 3-byte U+FFFF, last byte missing, then quote", "\xEF\xBF\x22", kRefused, u"", ""},
    {"3.3.8 4-byte U+1FFFFF, last byte missing", "\xF7\xBF\xBF", kRefused, u"", ""},
    {"3.3.8 4-byte U+1FFFFF, last byte missing, then quote", "\xF7\xBF\xBF\x22", kRefused, u"", ""},
    {"3.3.9 5-byte U+3FFFFFF, last byte missing", "\xFB\xBF\xBF\xBF", kRefused, u"", ""},
    {"3.3.9 5-byte U+3FFFFFF, last byte missing, then quote", "\xFB\xBF\xBF\xBF\x22", kRefused, u"",
     ""},
    {"3.3.10 6-byte U+7FFFFFFF, last byte missing", "\xFD\xBF\xBF\xBF\xBF", kRefused, u"", ""},
    {"3.3.10 6-byte U+7FFFFFFF, last byte missing, then quote", "\xFD\xBF\xBF\xBF\xBF\x22",
     kRefused, u"", ""},
    {"3.4 all ten cut-off sequences in a row",
     "\xC0\xE0\x80\xF0\x80\x80\xF8\x80\x80\x80\xFC\x80\x80\x80\x80\xDF\xEF\xBF\xF7\xBF\xBF\xFB\xBF"
     "\xBF\xBF\xFD\xBF\xBF\xBF\xBF",
     kRefused, u"", ""},
    {"3.5.1 0xFE", "\xFE", kRefused, u"", ""},
    {"3.5.2 0xFF", "\xFF", kRefused, u"", ""},
    {"3.5.3 FE FE FF FF", "\xFE\xFE\xFF\xFF", kRefused, u"", ""},
    {"4.1.1 over-long '/' in 2 bytes", "\xC0\xAF", kDecodes, u"/", "/"},
    {"4.1.2 over-long '/' in 3 bytes", "\xE0\x80\xAF", kDecodes, u"/", "/"},
    {"4.1.3 over-long '/' in 4 bytes", "\xF0\x80\x80\xAF", kDecodes, u"/", "/"},
    {"4.1.4 over-long '/' in 5 bytes", "\xF8\x80\x80\x80\xAF", kDecodes, u"/", "/"},
    {"4.1.5 over-long '/' in 6 bytes", "\xFC\x80\x80\x80\x80\xAF", kDecodes, u"/", "/"},
    {"4.2.1 largest over-long 2-byte U+007F", "\xC1\xBF", kDecodes, u"\u007F", "\x7F"},
    {"4.2.2 largest over-long 3-byte U+07FF", "\xE0\x9F\xBF", kDecodes, u"\u07FF", "\xDF\xBF"},
    {"4.2.3 largest over-long 4-byte U+FFFF", "\xF0\x8F\xBF\xBF", kDecodes, u"\uFFFF",
     "\xEF\xBF\xBF"},
    {"4.2.4 largest over-long 5-byte U+1FFFFF", "\xF8\x87\xBF\xBF\xBF", kRefused, u"", ""},
    {"4.2.5 largest over-long 6-byte U+3FFFFFF", "\xFC\x83\xBF\xBF\xBF\xBF", kRefused, u"", ""},
    {"4.3.1 over-long U+0000 in 2 bytes, then 'A'", "\xC0\x80\x41", kDecodes,
     std::u16string(u"\0A", 2), ""},
    {"4.3.2 over-long U+0000 in 3 bytes, then 'A'", "\xE0\x80\x80\x41", kDecodes,
     std::u16string(u"\0A", 2), ""},
    {"4.3.3 over-long U+0000 in 4 bytes, then 'A'", "\xF0\x80\x80\x80\x41", kDecodes,
     std::u16string(u"\0A", 2), ""},
    {"4.3.4 over-long U+0000 in 5 bytes, then 'A'", "\xF8\x80\x80\x80\x80\x41", kDecodes,
     std::u16string(u"\0A", 2), ""},
    {"4.3.5 over-long U+0000 in 6 bytes, then 'A'", "\xFC\x80\x80\x80\x80\x80\x41", kDecodes,
     std::u16string(u"\0A", 2), ""},
    {"5.1.1 single surrogate U+D800", "\xED\xA0\x80", kDecodes, u"\xD800", "?"},
    {"5.1.2 single surrogate U+DB7F", "\xED\xAD\xBF", kDecodes, u"\xDB7F", "?"},
    {"5.1.3 single surrogate U+DB80", "\xED\xAE\x80", kDecodes, u"\xDB80", "?"},
    {"5.1.4 single surrogate U+DBFF", "\xED\xAF\xBF", kDecodes, u"\xDBFF", "?"},
    {"5.1.5 single surrogate U+DC00", "\xED\xB0\x80", kDecodes, u"\xDC00", "?"},
    {"5.1.6 single surrogate U+DF80", "\xED\xBE\x80", kDecodes, u"\xDF80", "?"},
    {"5.1.7 single surrogate U+DFFF", "\xED\xBF\xBF", kDecodes, u"\xDFFF", "?"},
    {"5.2.1 paired surrogates U+D800 U+DC00", "\xED\xA0\x80\xED\xB0\x80", kDecodes, u"\xD800\xDC00",
     "\xF0\x90\x80\x80"},
    {"5.2.2 paired surrogates U+D800 U+DFFF", "\xED\xA0\x80\xED\xBF\xBF", kDecodes, u"\xD800\xDFFF",
     "\xF0\x90\x8F\xBF"},
    {"5.2.3 paired surrogates U+DB7F U+DC00", "\xED\xAD\xBF\xED\xB0\x80", kDecodes, u"\xDB7F\xDC00",
     "\xF3\xAF\xB0\x80"},
    {"5.2.4 paired surrogates U+DB7F U+DFFF", "\xED\xAD\xBF\xED\xBF\xBF", kDecodes, u"\xDB7F\xDFFF",
     "\xF3\xAF\xBF\xBF"},
    {"5.2.5 paired surrogates U+DB80 U+DC00", "\xED\xAE\x80\xED\xB0\x80", kDecodes, u"\xDB80\xDC00",
     "\xF3\xB0\x80\x80"},
    {"5.2.6 paired surrogates U+DB80 U+DFFF", "\xED\xAE\x80\xED\xBF\xBF", kDecodes, u"\xDB80\xDFFF",
     "\xF3\xB0\x8F\xBF"},
    {"5.2.7 paired surrogates U+DBFF U+DC00", "\xED\xAF\xBF\xED\xB0\x80", kDecodes, u"\xDBFF\xDC00",
     "\xF4\x8F\xB0\x80"},
    {"5.2.8 paired surrogates U+DBFF U+DFFF", "\xED\xAF\xBF\xED\xBF\xBF", kDecodes, u"\xDBFF\xDFFF",
     "\xF4\x8F\xBF\xBF"},
    {"5.3.1 U+FFFE", "\xEF\xBF\xBE", kDecodes, u"\uFFFE", "\xEF\xBF\xBE"},
    {"5.3.2 U+FFFF", "\xEF\xBF\xBF", kDecodes, u"\uFFFF", "\xEF\xBF\xBF"},
    {"5.3.3 U+FDD0", "\xEF\xB7\x90", kDecodes, u"\uFDD0", "\xEF\xB7\x90"},
    {"5.3.4 U+1FFFE", "\xF0\x9F\xBF\xBE", kDecodes, u"\U0001FFFE", "\xF0\x9F\xBF\xBE"},
    {"byte-order mark stays U+FEFF", "\xEF\xBB\xBF\x41", kDecodes, u"\uFEFFA", "\xEF\xBB\xBF\x41"},
};

class Utf8StressTest : public ::testing::TestWithParam<StressCase> {
  protected:
    // GoogleTest runs this once for each instantiation below, so twice when both run in one
    // process. The second time UseStandInScenario returns at once, and Initial has to succeed
    // again.
    static void SetUpTestSuite() {
        UseStandInScenario(R"({"login_poll_ms": 60000})");
        ASSERT_TRUE(Initial("utf8-stress-test"));
    }
};

// A refused text must return the failure pointer and leave the earlier result readable and
// unchanged. A decoded one must give the same output as its standard UTF-8 in cipherInput; since
// both sides come from the same export, this shows that the decoding agrees, not that the cipher
// itself is right.
TEST_P(Utf8StressTest, EncryptStringRC4) {
    const StressCase& stress = GetParam();
    // The null call supplies the failure pointer to compare with. Failure is recognised by
    // address, not by text, so the empty text of row 2.1.1, which is a success, has to return a
    // different address.
    const char* const failure = EncryptStringRC4(nullptr);
    const char* const previous = EncryptStringRC4("the previous text");
    // A copy of the text, because previous is just a pointer to the library's result, and the
    // check after a refusal needs something the next call cannot touch.
    const std::string previousBytes = previous;

    const char* const result = EncryptStringRC4(stress.bytes);
    if (stress.outcome == kRefused) {
        EXPECT_EQ(result, failure) << "got \"" << result << "\"";
        EXPECT_EQ(std::string(previous), previousBytes);
        return;
    }
    ASSERT_NE(result, failure);
    // Copied before the export runs again for cipherInput, as that call may reuse the memory
    // behind result.
    const std::string got = result;
    EXPECT_EQ(got, std::string(EncryptStringRC4(stress.cipherInput)));
}

// Opens the log afresh on each call and reads it to the end, so lines added since the last call
// are seen. A log that does not exist yet gives no lines, since getline fails at once on a stream
// that did not open.
std::vector<std::string> CallLogLines() {
    std::ifstream log(StandInCallLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// Finds what one LoginPolling call logged by reading the log before and after it. That works as
// long as the log is only appended to and the call is logged by the time LoginPolling returns,
// since nothing here waits. A refused text must add no line, a decoded one exactly one, whose
// first argument must equal the row's units.
TEST_P(Utf8StressTest, LoginPolling) {
    const StressCase& stress = GetParam();
    const std::size_t linesBefore = CallLogLines().size();
    const bool started = LoginPolling(stress.bytes);
    const std::vector<std::string> lines = CallLogLines();
    // Skips the lines of earlier tests: with 3 lines before and 4 after, this holds the line at
    // index 3. A log that had shrunk would make the range invalid.
    const std::vector<std::string> added(lines.begin() + static_cast<long>(linesBefore),
                                         lines.end());
    if (stress.outcome == kRefused) {
        EXPECT_FALSE(started);
        // added.front() is evaluated just when the expectation fails, so it is not reached with an
        // empty vector.
        EXPECT_TRUE(added.empty()) << "the service was called: " << added.front();
        return;
    }
    EXPECT_TRUE(started);
    // ASSERT rather than EXPECT, because the lines below index into added, then into the parsed
    // object and the argument list; each size is checked before its elements are read by position.
    ASSERT_EQ(added.size(), 1u);
    const dorv_json::Value call = dorv_json::Parse(added.front());
    ASSERT_EQ(call.object.size(), 2u);
    EXPECT_EQ(call.object[0].second.string, u"MemberLogInPollingAsync");
    const dorv_json::Value& args = call.object[1].second;
    ASSERT_FALSE(args.array.empty());
    // Compares whole strings, zero units included: for C0 80 41 the argument must arrive as the
    // two units 0000 0041, where the cipher stops at the zero.
    EXPECT_EQ(args.array[0].string, stress.units);
}

INSTANTIATE_TEST_SUITE_P(StressCases, Utf8StressTest, ::testing::ValuesIn(kStressCases));

// The refusals that every text argument shares, through these two exports too.
std::vector<StressCase> SharedRefusals() {
    // Uses the fault's description as the section. A sequence added to kRefusedUtf8 is thus tested
    // here without a change to this file.
    std::vector<StressCase> cases;
    for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8)
        cases.push_back({refused.fault, refused.bytes, kRefused, u"", ""});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SharedRefusals, Utf8StressTest, ::testing::ValuesIn(SharedRefusals()));

} // namespace
