// The one-pass route of the text cipher against the route through the wide
// form, on each form of the byte kernels (Portable, SSE2, SSSE3, AVX2): every
// character kind and every fault at every offset across the vector blocks, at
// lengths 0 to 80 and around the end of the prepared keystream prefix.
#include "CipherRoutes.h"
#include "cipher/HexKernels.h"
#include "cipher/TextCipher.h"
#include "frame/KernelDispatch.h"
#include "frame/Utf8Check.h"
#include "frame/Utf8Converter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

using test_support::ByteDump;
using test_support::Bytes;

enum Kind { kWellFormed, kDecodes, kRefused };

struct Fragment {
    const char* name;
    std::string bytes;
    Kind kind;
};

const std::vector<Fragment>& Fragments() {
    static const std::vector<Fragment> fragments = {
        {"two-byte", Bytes({0xC3, 0xA9}), kWellFormed},
        {"smallest two-byte", Bytes({0xC2, 0x80}), kWellFormed},
        {"smallest three-byte", Bytes({0xE0, 0xA0, 0x80}), kWellFormed},
        {"euro sign", Bytes({0xE2, 0x82, 0xAC}), kWellFormed},
        {"last below the surrogates", Bytes({0xED, 0x9F, 0xBF}), kWellFormed},
        {"largest three-byte", Bytes({0xEF, 0xBF, 0xBF}), kWellFormed},
        {"byte-order mark", Bytes({0xEF, 0xBB, 0xBF}), kWellFormed},
        {"smallest four-byte", Bytes({0xF0, 0x90, 0x80, 0x80}), kWellFormed},
        {"emoji", Bytes({0xF0, 0x9F, 0x98, 0x80}), kWellFormed},
        {"largest value", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), kWellFormed},
        {"over-long A", Bytes({0xC1, 0x81}), kDecodes},
        {"over-long zero", Bytes({0xC0, 0x80}), kDecodes},
        {"three-byte over-long", Bytes({0xE0, 0x81, 0x81}), kDecodes},
        {"four-byte over-long", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), kDecodes},
        {"encoded high surrogate", Bytes({0xED, 0xA0, 0x80}), kDecodes},
        {"encoded low surrogate", Bytes({0xED, 0xBF, 0xBF}), kDecodes},
        {"encoded pair", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), kDecodes},
        {"five-byte A", Bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), kDecodes},
        {"six-byte emoji", Bytes({0xFC, 0x80, 0x80, 0x9F, 0x98, 0x80}), kDecodes},
        {"five-byte emoji", Bytes({0xF8, 0x80, 0x9F, 0x98, 0x80}), kDecodes},
        {"four-byte over-long surrogate", Bytes({0xF0, 0x8D, 0xA0, 0x80}), kDecodes},
        {"six-byte surrogate", Bytes({0xFC, 0x80, 0x80, 0x8D, 0xA0, 0x80}), kDecodes},
        {"encoded high, then four-byte", Bytes({0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80}),
         kDecodes},
        {"four-byte, then encoded low", Bytes({0xF0, 0x9F, 0x98, 0x80, 0xED, 0xB0, 0x80}),
         kDecodes},
        {"encoded high, high, low", Bytes({0xED, 0xA0, 0x80, 0xED, 0xA0, 0x81, 0xED, 0xB0, 0x80}),
         kDecodes},
        {"encoded high, then over-long zero", Bytes({0xED, 0xA0, 0x80, 0xC0, 0x80}), kDecodes},
        {"over-long zero, then a fault", Bytes({0xC0, 0x80, 0x80}), kRefused},
        {"stray continuation", Bytes({0x80}), kRefused},
        {"lead before ASCII", Bytes({0xC3, 0x41}), kRefused},
        {"cut three-byte", Bytes({0xE2, 0x82}), kRefused},
        {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), kRefused},
        {"F5 lead", Bytes({0xF5, 0x80, 0x80, 0x80}), kRefused},
        {"FF", Bytes({0xFF}), kRefused},
    };
    return fragments;
}

constexpr std::size_t kPrefix = RC4PreparedKey::kPrefixBytes;

std::string AsciiRun(std::size_t length, std::size_t seed = 0) {
    std::string run;
    for (std::size_t i = 0; i < length; ++i)
        run.push_back(static_cast<char>(0x21 + (i * 7 + seed) % 94));
    return run;
}

// What the route through the wide form gives, or "refused".
std::string ThroughUnits(const std::string& text) {
    DorvWideString wide;
    try {
        wide = Utf8ToWide(text.data(), text.data() + text.size());
    } catch (const std::range_error&) {
        return "refused";
    }
    return test_support::EncryptThroughQt(wide.c_str(), BuildRC4Key());
}

// What the export's kernel gives, or "refused".
std::string Routed(const std::string& text) {
    try {
        return test_support::EncryptText(text.c_str(), BuildRC4Key());
    } catch (const std::range_error&) {
        return "refused";
    }
}

const char* KernelName(KernelSet set) {
    switch (set) {
    case KernelSet::Portable:
        return "Portable";
    case KernelSet::Sse2:
        return "Sse2";
    case KernelSet::Ssse3:
        return "Ssse3";
    case KernelSet::Avx2:
        return "Avx2";
    }
    return "?";
}

class CipherRouteTest : public ::testing::TestWithParam<KernelSet> {
  protected:
    void SetUp() override {
        LimitKernels(GetParam());
        if (ActiveKernels() != GetParam())
            GTEST_SKIP() << "this processor has no " << KernelName(GetParam());
    }
    void TearDown() override { LimitKernels(KernelSet::Avx2); }

    // Checks the kind of `text` and that both routes agree on it.
    static void CheckText(const std::string& text, Kind kind) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        ASSERT_EQ(IsWellFormedUtf8(bytes, text.size()), kind == kWellFormed);
        const std::string routed = Routed(text);
        ASSERT_EQ(routed, ThroughUnits(text));
        if (kind == kRefused) {
            ASSERT_EQ(routed, "refused");
        } else if (kind == kWellFormed) {
            ASSERT_EQ(routed, test_support::ExpectedRC4Hex(text, test_support::BuildKeyBytes()));
        }
    }
};

// Each fragment between ASCII runs at every offset of texts of up to 80
// bytes: it meets every lane of the 16-byte blocks, the blocks' edges, the
// padded tail and the very end.
TEST_P(CipherRouteTest, EveryFragmentAtEveryOffsetOfShortTexts) {
    for (const Fragment& fragment : Fragments()) {
        for (std::size_t total = fragment.bytes.size(); total <= 80; ++total) {
            for (std::size_t before = 0; before + fragment.bytes.size() <= total; ++before) {
                SCOPED_TRACE(std::string(fragment.name) + " after " + std::to_string(before) +
                             " of " + std::to_string(total));
                const std::string text = AsciiRun(before) + fragment.bytes +
                                         AsciiRun(total - before - fragment.bytes.size(), 3);
                CheckText(text, fragment.kind);
            }
        }
    }
}

// Well-formed texts of every length from 0 to 80 made of characters only.
TEST_P(CipherRouteTest, MixedCharactersAtEveryLength) {
    std::string text;
    for (std::size_t i = 0; text.size() <= 80; ++i) {
        SCOPED_TRACE(ByteDump(text));
        CheckText(text, kWellFormed);
        const Fragment& next = Fragments()[i % 10];
        text += i % 3 == 0 ? next.bytes : AsciiRun(1 + i % 2, i);
    }
}

// Around the end of the prepared prefix: the fragment ends just before it,
// straddles it or starts after it.
TEST_P(CipherRouteTest, FragmentsAroundTheKeystreamPrefix) {
    for (const Fragment& fragment : Fragments()) {
        for (std::size_t before = kPrefix - 24; before <= kPrefix + 24; ++before) {
            SCOPED_TRACE(std::string(fragment.name) + " after " + std::to_string(before));
            CheckText(AsciiRun(before) + fragment.bytes + AsciiRun(40, 5), fragment.kind);
        }
    }
    for (std::size_t length = kPrefix - 40; length <= kPrefix + 40; ++length) {
        SCOPED_TRACE(length);
        CheckText(AsciiRun(length), kWellFormed);
    }
}

// Well-formed text of about `length` bytes with characters of every length.
std::string MixedRun(std::size_t length, std::size_t seed) {
    std::string run;
    for (std::size_t i = 0; run.size() < length; ++i) {
        const std::size_t pick = (i * 5 + seed) % 13;
        run += pick < 10 ? Fragments()[pick].bytes : AsciiRun(pick - 9, i);
    }
    return run;
}

// The rewrite goes a chunk (8 KiB) at a time, within the prefix and past it:
// every fragment just before, across and after the end of a chunk and of a
// vector block, in mixed text; and texts with a fault every few bytes.
TEST_P(CipherRouteTest, FragmentsInLongMixedTexts) {
    for (const std::size_t headLength : {std::size_t{8192 - 40}, kPrefix + 8192 - 40}) {
        const std::string head = MixedRun(headLength, 1);
        for (const Fragment& fragment : Fragments()) {
            for (std::size_t pad = 0; pad <= 80; pad += 7) {
                SCOPED_TRACE(std::string(fragment.name) + " after " +
                             std::to_string(head.size() + pad));
                const std::string text = head + AsciiRun(pad) + fragment.bytes + MixedRun(300, pad);
                CheckText(text, fragment.kind);
            }
        }
    }
    // Every fragment that decodes except the over-long zero, which would end it.
    const std::size_t faults[] = {10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    for (const std::size_t length : {std::size_t{20000}, kPrefix + 20000}) {
        std::string dense;
        for (std::size_t i = 0; dense.size() < length; ++i)
            dense += i % 2 == 0 ? Fragments()[faults[i / 2 % 14]].bytes : MixedRun(i % 37, i);
        CheckText(dense, kDecodes);
    }
}

// Random texts of fragments and ASCII: the two routes agree, and both forms
// of the validator agree with what the fragments make of the text.
TEST_P(CipherRouteTest, RandomFragmentTexts) {
    std::mt19937 random(2026u);
    const std::size_t count = Fragments().size();
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        Kind kind = kWellFormed;
        const int pieces = std::uniform_int_distribution<int>(0, 12)(random);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 2 == 0) {
                text += AsciiRun(random() % 40, random());
                continue;
            }
            const Fragment& fragment = Fragments()[random() % count];
            text += fragment.bytes;
            kind = std::max(kind, fragment.kind);
        }
        SCOPED_TRACE(ByteDump(text));
        // A refused fragment can be made whole by what follows (C3 then 80
        // after a run, say); the routes must agree whatever the kind.
        if (kind == kRefused) {
            ASSERT_EQ(Routed(text), ThroughUnits(text));
            continue;
        }
        CheckText(text, kind);
    }
}

// Well-formed by an oracle of its own: the bytes decode, encode back to
// themselves (no over-long form) and hold no surrogate without its partner
// (no encoded surrogate; a four-byte form decodes to a pair).
bool WellFormedByRoundTrip(const std::string& bytes) {
    DorvWideString units;
    try {
        units = Utf8ToWide(bytes.data(), bytes.data() + bytes.size());
    } catch (const std::range_error&) {
        return false;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned unit = static_cast<std::uint16_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
            static_cast<std::uint16_t>(units[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(units[i + 1]) <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return false;
        }
    }
    return WideToUtf8(units.data(), units.data() + units.size()) == bytes;
}

// Every lead byte with every second byte and the edges of the continuation
// range after them, across the end of a block, against the oracle.
TEST_P(CipherRouteTest, EveryLeadAndSecondByteAcrossABlockEnd) {
    const unsigned tails[][2] = {{0x80, 0x80}, {0xBF, 0xBF}, {0x41, 0x41}, {0x80, 0x41}};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (const auto& tail : tails) {
                std::string text = AsciiRun(30) + Bytes({lead, second, tail[0], tail[1]});
                text += AsciiRun(30);
                const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                ASSERT_EQ(IsWellFormedUtf8(bytes, text.size()), WellFormedByRoundTrip(text))
                    << ByteDump(text.substr(30, 4));
            }
        }
    }
}

// The hexadecimal writer: every byte value, at every length and offset.
TEST_P(CipherRouteTest, HexWriterWritesEveryByteValue) {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    for (std::size_t first = 0; first < 40; ++first) {
        for (std::size_t length = 0; first + length <= 256; length += 1 + length / 8) {
            const std::string part = bytes.substr(first, length);
            std::string hex(2 * length + 1, '#');
            WriteUpperHex(reinterpret_cast<const unsigned char*>(part.data()), length, &hex[0]);
            ASSERT_EQ(hex, test_support::PlainHex(part) + "#") << first << " + " << length;
        }
    }
}

// Both hexadecimal writers (the streaming one fills whole 32-byte lines past
// the caches after a head of plain stores) at every alignment of the digits,
// odd ones included, with nothing written past the digits.
TEST_P(CipherRouteTest, HexWritersAtEveryAlignmentOfTheDigits) {
    using Writer = void (*)(const unsigned char*, std::size_t, char*);
    const struct {
        const char* name;
        Writer write;
    } writers[] = {{"plain", WriteUpperHex}, {"streaming", WriteUpperHexStreaming}};
    std::string bytes;
    for (int k = 0; k < 300; ++k)
        bytes.push_back(static_cast<char>(k * 7 + 3));
    alignas(64) char hex[2 * 300 + 64 + 1];
    for (const auto& writer : writers) {
        for (std::size_t at = 0; at < 64; ++at) {
            for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 300}) {
                std::memset(hex, '#', sizeof hex);
                writer.write(reinterpret_cast<const unsigned char*>(bytes.data()), length,
                             hex + at);
                FinishStreamingStores();
                ASSERT_EQ(std::string(hex + at, 2 * length + 1),
                          test_support::PlainHex(bytes.substr(0, length)) + "#")
                    << writer.name << ": " << length << " bytes at " << at;
                ASSERT_EQ(std::string(hex, at), std::string(at, '#'));
            }
        }
    }
}

// A text long enough for its digits to be stored past the caches, well-formed
// and with an over-long form near its end, gives the digits of the plain route.
TEST_P(CipherRouteTest, TextsStoredPastTheCaches) {
    std::string text;
    for (std::size_t k = 0; text.size() < (std::size_t{4} << 20) + 77; ++k)
        text += k % 5 == 0 ? "\xC3\xA9" : "abc";
    const std::string key = test_support::BuildKeyBytes();
    ResultBuffer buffer;
    EXPECT_EQ(test_support::EncryptText(text.c_str(), BuildRC4Key(), buffer),
              test_support::ExpectedRC4Hex(text, key));
    const std::string malformed = text + Bytes({0xC1, 0x81}) + "z";
    EXPECT_EQ(test_support::EncryptText(malformed.c_str(), BuildRC4Key(), buffer),
              test_support::ExpectedRC4Hex(text + "Az", key));
}

INSTANTIATE_TEST_SUITE_P(Kernels, CipherRouteTest,
                         ::testing::Values(KernelSet::Portable, KernelSet::Sse2, KernelSet::Ssse3,
                                           KernelSet::Avx2),
                         [](const auto& info) { return std::string(KernelName(info.param)); });

} // namespace
