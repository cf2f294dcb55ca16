// The UTF-8 <-> 16-bit unit converter: exact bytes and units both ways, the
// over-long and 5/6-byte forms the decoder accepts, every refusal, and that
// decoding the encoder's output always gives back the units.
#include "frame/Utf8Converter.h"
#include "frame/KernelDispatch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

using test_support::ByteDump;
using test_support::Bytes;
using test_support::UnitDump;
using test_support::Units;

DorvWideString Decode(const std::string& bytes) {
    return Utf8ToWide(bytes.data(), bytes.data() + bytes.size());
}

std::string Encode(const DorvWideString& units) {
    return WideToUtf8(units.data(), units.data() + units.size());
}

// Runs `work` and checks that it refuses the text with std::range_error, the
// conversion error that the exports' barrier turns into their failure result.
template <typename Work> void ExpectBadConversion(Work&& work) {
    EXPECT_THROW(work(), std::range_error);
}

// Bytes and units that map onto each other exactly, in both directions.
struct TwoWayCase {
    const char* name;
    std::string bytes;
    DorvWideString units;
};

std::string AllAsciiBytes() {
    std::string bytes;
    for (unsigned value = 0x01; value <= 0x7F; ++value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

DorvWideString AllAsciiUnits() {
    DorvWideString units;
    for (unsigned value = 0x01; value <= 0x7F; ++value)
        units.push_back(static_cast<DorvWideChar>(value));
    return units;
}

const std::vector<TwoWayCase>& TwoWayCases() {
    static const std::vector<TwoWayCase> cases = {
        {"empty", "", DorvWideString()},
        {"ascii 01..7F", AllAsciiBytes(), AllAsciiUnits()},
        {"zero unit is a zero byte, inside the text", Bytes({0x41, 0x00, 0x42}),
         Units({0x41, 0x00, 0x42})},
        {"lone zero", Bytes({0x00}), Units({0x0000})},
        {"smallest two-byte form", Bytes({0xC2, 0x80}), Units({0x0080})},
        {"e acute", Bytes({0xC3, 0xA9}), Units({0x00E9})},
        {"largest two-byte form", Bytes({0xDF, 0xBF}), Units({0x07FF})},
        {"smallest three-byte form", Bytes({0xE0, 0xA0, 0x80}), Units({0x0800})},
        {"euro sign", Bytes({0xE2, 0x82, 0xAC}), Units({0x20AC})},
        {"last unit below the surrogates", Bytes({0xED, 0x9F, 0xBF}), Units({0xD7FF})},
        {"first unit above the surrogates", Bytes({0xEE, 0x80, 0x80}), Units({0xE000})},
        {"largest three-byte form", Bytes({0xEF, 0xBF, 0xBF}), Units({0xFFFF})},
        {"byte-order mark at the start stays", Bytes({0xEF, 0xBB, 0xBF, 0x41}),
         Units({0xFEFF, 0x41})},
        {"reversed byte-order mark is a unit like any other", Bytes({0xEF, 0xBF, 0xBE}),
         Units({0xFFFE})},
        {"smallest supplementary value", Bytes({0xF0, 0x90, 0x80, 0x80}), Units({0xD800, 0xDC00})},
        {"emoji", Bytes({0xF0, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00})},
        {"largest value", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF})},
        {"lone high surrogate", Bytes({0xED, 0xA0, 0x80}), Units({0xD800})},
        {"lone last high surrogate", Bytes({0xED, 0xAF, 0xBF}), Units({0xDBFF})},
        {"lone low surrogate", Bytes({0xED, 0xB0, 0x80}), Units({0xDC00})},
        {"lone last low surrogate", Bytes({0xED, 0xBF, 0xBF}), Units({0xDFFF})},
        {"low then high is two lone surrogates", Bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}),
         Units({0xDC00, 0xD800})},
        {"high surrogate at the end", Bytes({0x41, 0xED, 0xA0, 0x80}), Units({0x41, 0xD800})},
        {"high before a non-surrogate", Bytes({0xED, 0xA0, 0x80, 0x41}), Units({0xD800, 0x41})},
        {"two highs then a low: the second pairs",
         Bytes({0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80}), Units({0xD800, 0xD83D, 0xDE00})},
        {"pair then lone low", Bytes({0xF0, 0x9F, 0x98, 0x80, 0xED, 0xB8, 0x80}),
         Units({0xD83D, 0xDE00, 0xDE00})},
        {"mixed lengths in one text",
         Bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x7A}),
         Units({0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7A})},
    };
    return cases;
}

TEST(Utf8ConverterTest, DecodesEachTwoWayCase) {
    for (const TwoWayCase& c : TwoWayCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnitDump(Decode(c.bytes)), UnitDump(c.units));
    }
}

TEST(Utf8ConverterTest, EncodesEachTwoWayCase) {
    for (const TwoWayCase& c : TwoWayCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByteDump(Encode(c.units)), ByteDump(c.bytes));
    }
}

// Forms the decoder accepts but the encoder never writes: over-long forms and
// the 5- and 6-byte forms, which decode to their value when it is in range.
struct DecodeOnlyCase {
    const char* name;
    std::string bytes;
    DorvWideString units;
};

TEST(Utf8ConverterTest, DecodesOverLongAndLongForms) {
    const DecodeOnlyCase cases[] = {
        {"two-byte A", Bytes({0xC1, 0x81}), Units({0x0041})},
        {"two-byte zero", Bytes({0xC0, 0x80}), Units({0x0000})},
        {"three-byte A", Bytes({0xE0, 0x81, 0x81}), Units({0x0041})},
        {"three-byte e acute", Bytes({0xE0, 0x83, 0xA9}), Units({0x00E9})},
        {"four-byte A", Bytes({0xF0, 0x80, 0x81, 0x81}), Units({0x0041})},
        {"four-byte FFFF", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), Units({0xFFFF})},
        {"four-byte surrogate", Bytes({0xF0, 0x8D, 0xA0, 0x80}), Units({0xD800})},
        {"five-byte A", Bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), Units({0x0041})},
        {"five-byte largest value", Bytes({0xF8, 0x84, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF})},
        {"six-byte A", Bytes({0xFC, 0x80, 0x80, 0x80, 0x81, 0x81}), Units({0x0041})},
        {"six-byte emoji", Bytes({0xFC, 0x80, 0x80, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00})},
        {"six-byte largest value", Bytes({0xFC, 0x80, 0x84, 0x8F, 0xBF, 0xBF}),
         Units({0xDBFF, 0xDFFF})},
        {"over-long form between plain ones", Bytes({0x5B, 0xC0, 0x80, 0x5D}),
         Units({0x5B, 0x00, 0x5D})},
    };
    for (const DecodeOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnitDump(Decode(c.bytes)), UnitDump(c.units));
    }
}

struct RefusedCase {
    const char* name;
    std::string bytes;
};

TEST(Utf8ConverterTest, RefusesInvalidBytes) {
    const RefusedCase cases[] = {
        {"lone continuation 80", Bytes({0x80})},
        {"lone continuation BF", Bytes({0xBF})},
        {"continuation after a plain byte", Bytes({0x41, 0x80})},
        {"continuation after a complete sequence", Bytes({0xC3, 0xA9, 0xA9})},
        {"two-byte lead alone", Bytes({0xC3})},
        {"two-byte lead before a plain byte", Bytes({0xC3, 0x41})},
        {"two-byte lead before a lead", Bytes({0xC3, 0xC3, 0xA9})},
        {"continuation C0 is out of range", Bytes({0xC3, 0xC0})},
        {"three-byte lead before plain bytes", Bytes({0xE2, 0x41, 0x42})},
        {"three-byte sequence cut at the end", Bytes({0xE2, 0x82})},
        {"bad last continuation", Bytes({0xE2, 0x82, 0x41})},
        {"continuation FF", Bytes({0xE2, 0x82, 0xFF})},
        {"four-byte sequence cut at the end", Bytes({0xF0, 0x9F, 0x98})},
        {"bad fourth byte", Bytes({0xF0, 0x9F, 0x98, 0x41})},
        {"just above the largest value", Bytes({0xF4, 0x90, 0x80, 0x80})},
        {"four-byte F5 is above the largest value", Bytes({0xF5, 0x80, 0x80, 0x80})},
        {"four-byte F7 BF BF BF", Bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        {"five-byte sequence cut at the end", Bytes({0xF8, 0x80, 0x80, 0x81})},
        {"five-byte just above the largest value", Bytes({0xF8, 0x84, 0x90, 0x80, 0x80})},
        {"five-byte lead bits set", Bytes({0xF9, 0x80, 0x80, 0x80, 0x80})},
        {"six-byte sequence cut at the end", Bytes({0xFC, 0x80, 0x80, 0x80, 0x81})},
        {"six-byte just above the largest value", Bytes({0xFC, 0x80, 0x84, 0x90, 0x80, 0x80})},
        // FE carries two value bits (10): far above the largest value.
        {"six-byte FE lead", Bytes({0xFE, 0x80, 0x80, 0x80, 0x81, 0x81})},
        {"six-byte all ones", Bytes({0xFF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {"valid text then a bad byte", Bytes({0x61, 0xC3, 0xA9, 0x62, 0x80})},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBadConversion([&] { Decode(c.bytes); });
    }
}

// The end of the range is the end of the text even when more bytes follow in
// memory: a sequence cut by `last` is refused, not completed from beyond it.
TEST(Utf8ConverterTest, DecodesOnlyInsideTheRange) {
    const std::string bytes = Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC});
    const char* first = bytes.data();
    EXPECT_EQ(UnitDump(Utf8ToWide(first, first + 1)), UnitDump(Units({0x41})));
    ExpectBadConversion([&] { Utf8ToWide(first, first + 2); });
    ExpectBadConversion([&] { Utf8ToWide(first + 3, first + 5); });
    EXPECT_EQ(UnitDump(Utf8ToWide(first + 1, first + 3)), UnitDump(Units({0xE9})));
    EXPECT_TRUE(Utf8ToWide(first + 2, first + 2).empty());
}

// Likewise for encoding: a high surrogate at `last` is alone even when its low
// partner follows in memory.
TEST(Utf8ConverterTest, EncodesOnlyInsideTheRange) {
    const DorvWideString units = Units({0x41, 0xD83D, 0xDE00});
    const DorvWideChar* first = units.data();
    EXPECT_EQ(ByteDump(WideToUtf8(first, first + 2)), "41 ED A0 BD");
    EXPECT_EQ(ByteDump(WideToUtf8(first + 2, first + 3)), "ED B8 80");
    EXPECT_EQ(ByteDump(WideToUtf8(first + 1, first + 1)), "");
}

// Every single unit, surrogates included, takes the length of its range and
// decodes back to itself.
TEST(Utf8ConverterTest, EverySingleUnitRoundTrips) {
    for (std::uint32_t value = 0; value <= 0xFFFF; ++value) {
        const DorvWideString unit(1, static_cast<DorvWideChar>(value));
        const std::string bytes = Encode(unit);
        const std::size_t expectedSize = value < 0x80 ? 1 : value < 0x800 ? 2 : 3;
        if (bytes.size() != expectedSize || Decode(bytes) != unit) {
            ADD_FAILURE() << "unit " << UnitDump(unit) << " encodes as " << ByteDump(bytes);
            return;
        }
    }
}

// Every supplementary value, written as its surrogate pair, is one 4-byte
// sequence of the standard form and decodes back to the pair.
TEST(Utf8ConverterTest, EverySurrogatePairRoundTrips) {
    for (std::uint32_t value = 0x10000; value <= 0x10FFFF; ++value) {
        const std::uint32_t offset = value - 0x10000;
        const DorvWideString pair = Units({0xD800 + (offset >> 10), 0xDC00 + (offset & 0x3FF)});
        const std::string bytes = Encode(pair);
        const std::string expected = Bytes({0xF0 | (value >> 18), 0x80 | ((value >> 12) & 0x3F),
                                            0x80 | ((value >> 6) & 0x3F), 0x80 | (value & 0x3F)});
        if (bytes != expected || Decode(bytes) != pair) {
            ADD_FAILURE() << "pair " << UnitDump(pair) << " encodes as " << ByteDump(bytes);
            return;
        }
    }
}

// The kinds of unit the random texts are made of.
enum class UnitKind { Ascii, TwoByte, ThreeByte, LoneHigh, LoneLow, LoneSurrogate, Pair };

// Appends one unit of `kind` (two for a pair), drawn from `random`.
void AppendRandomUnit(std::mt19937& random, UnitKind kind, DorvWideString& units) {
    auto draw = [&](std::uint32_t low, std::uint32_t high) {
        return static_cast<DorvWideChar>(
            std::uniform_int_distribution<std::uint32_t>(low, high)(random));
    };
    switch (kind) {
    case UnitKind::Ascii:
        units.push_back(draw(0x0000, 0x007F));
        break;
    case UnitKind::TwoByte:
        units.push_back(draw(0x0080, 0x07FF));
        break;
    case UnitKind::ThreeByte:
        units.push_back(draw(0x0800, 0xFFFF));
        break;
    case UnitKind::LoneHigh:
        units.push_back(draw(0xD800, 0xDBFF));
        break;
    case UnitKind::LoneLow:
        units.push_back(draw(0xDC00, 0xDFFF));
        break;
    case UnitKind::LoneSurrogate:
        units.push_back(draw(0xD800, 0xDFFF));
        break;
    case UnitKind::Pair:
        units.push_back(draw(0xD800, 0xDBFF));
        units.push_back(draw(0xDC00, 0xDFFF));
        break;
    }
}

// Random unit strings rich in surrogates, lone and paired, in any order.
TEST(Utf8ConverterTest, RandomUnitStringsRoundTrip) {
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> length(0, 48);
    // Pairs twice as often as each other kind.
    const UnitKind kinds[] = {UnitKind::Ascii,    UnitKind::TwoByte, UnitKind::ThreeByte,
                              UnitKind::LoneHigh, UnitKind::LoneLow, UnitKind::Pair,
                              UnitKind::Pair};
    std::uniform_int_distribution<int> kind(0, 6);
    for (int round = 0; round < 5000; ++round) {
        DorvWideString units;
        const int size = length(random);
        for (int i = 0; i < size; ++i)
            AppendRandomUnit(random, kinds[kind(random)], units);
        const DorvWideString back = Decode(Encode(units));
        if (back != units) {
            ADD_FAILURE() << "round " << round << ": " << UnitDump(units) << " came back as "
                          << UnitDump(back);
            return;
        }
    }
}

// The encoder's two forms (portable, and the vector form where the processor
// has SSSE3) against a plain encoder written here: texts of every class mix
// and length up to 300 units, so that every lane of the eight-unit blocks,
// the four-unit gathers and the tails meet every kind of unit.
std::string ReferenceEncode(const DorvWideString& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t u = static_cast<std::uint16_t>(units[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

class EncoderFormTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { LimitKernels(GetParam() ? KernelSet::Portable : KernelSet::Avx2); }
    void TearDown() override { LimitKernels(KernelSet::Avx2); }
};

TEST_P(EncoderFormTest, MatchesThePlainEncoder) {
    std::mt19937 random(4242u);
    // Weights of ASCII, two-byte, three-byte, lone and paired surrogates.
    const UnitKind kinds[] = {UnitKind::Ascii, UnitKind::TwoByte, UnitKind::ThreeByte,
                              UnitKind::LoneSurrogate, UnitKind::Pair};
    const int mixes[][5] = {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 1, 0, 0},
                            {0, 0, 1, 0, 0}, {4, 3, 1, 0, 0}, {4, 3, 1, 1, 1}};
    for (const auto& mix : mixes) {
        std::discrete_distribution<int> kind(std::begin(mix), std::end(mix));
        for (int size = 0; size <= 300; ++size) {
            DorvWideString units;
            while (static_cast<int>(units.size()) < size)
                AppendRandomUnit(random, kinds[kind(random)], units);
            const std::string expected = ReferenceEncode(units);
            const std::string got = Encode(units);
            if (got != expected) {
                ADD_FAILURE() << UnitDump(units) << " encodes as " << ByteDump(got);
                return;
            }
        }
    }
}

// The edges of the units that the gathers take: 7F/80, 7FF/800, D7FF and
// E000 around the surrogates, FFFF, each at every lane of a block.
TEST_P(EncoderFormTest, EdgeUnitsAtEveryLane) {
    const unsigned edges[] = {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF};
    for (const unsigned edge : edges) {
        for (std::size_t at = 0; at < 40; ++at) {
            DorvWideString units(40, u'\u00E9');
            units[at] = static_cast<DorvWideChar>(edge);
            ASSERT_EQ(ByteDump(Encode(units)), ByteDump(ReferenceEncode(units)))
                << "unit " << edge << " at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EncoderFormTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Portable" : "Vector");
                         });

} // namespace
