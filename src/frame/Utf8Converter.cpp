#include "frame/Utf8Converter.h"

#include "frame/KernelDispatch.h"
#include "frame/Utf8Check.h"

#include <algorithm>

#include <cstring>
#include <stdexcept>

#if KESTRIN_X86_KERNELS && defined(__SSE2__)
#define KESTRIN_UTF8_SSE2 1
#include <emmintrin.h>
// The encoder's vector form needs SSSE3 (pshufb).
#define KESTRIN_UTF8_SSSE3 1
#include <tmmintrin.h>
#endif

// Both directions take runs of ASCII sixteen at a time with SSE2 (part of every
// x86-64 processor) and every other character one at a time; with the portable
// forms the one-at-a-time loop does all of it. The results are the same either
// way.

#if defined(__GNUC__) || defined(__clang__)
#define KESTRIN_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KESTRIN_ALWAYS_INLINE __forceinline
#else
#define KESTRIN_ALWAYS_INLINE inline
#endif

namespace kestrin {
namespace {

#if KESTRIN_UTF8_SSE2
bool UseSse2() {
    return ActiveKernels() >= KernelSet::Sse2;
}
#endif

[[noreturn]] void ThrowBadConversion() {
    throw std::range_error("bad conversion");
}

bool IsHighSurrogate(std::uint32_t unit) {
    return (unit & 0xFC00u) == 0xD800u;
}
bool IsLowSurrogate(std::uint32_t unit) {
    return (unit & 0xFC00u) == 0xDC00u;
}

#if KESTRIN_UTF8_SSE2
int CountTrailingZeros(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index = 0;
    _BitScanForward(&index, mask);
    return static_cast<int>(index);
#else
    return __builtin_ctz(mask);
#endif
}
#endif

// Number of continuation bytes after a first byte, and the value bits it carries.
struct SequenceLead {
    int continuationBytes;
    std::uint32_t valueBits;
};

SequenceLead ReadLead(unsigned char lead) {
    if (lead < 0xC0)
        ThrowBadConversion(); // a continuation byte where a sequence must start
    if (lead < 0xE0)
        return {1, lead & 0x1Fu};
    if (lead < 0xF0)
        return {2, lead & 0x0Fu};
    if (lead < 0xF8)
        return {3, lead & 0x07u};
    if (lead < 0xFC)
        return {4, lead & 0x03u};
    return {5, lead & 0x03u};
}

bool IsContinuation(unsigned byte) {
    return (byte & 0xC0u) == 0x80u;
}

// Decodes a sequence of four or more bytes at `in`, the rare forms.
const unsigned char* DecodeLongSequence(const unsigned char* in, const unsigned char* end,
                                        DorvWideChar*& out) {
    const SequenceLead sequence = ReadLead(*in);
    if (end - in - 1 < sequence.continuationBytes)
        ThrowBadConversion();
    std::uint32_t value = sequence.valueBits;
    for (int i = 1; i <= sequence.continuationBytes; ++i) {
        if (!IsContinuation(in[i]))
            ThrowBadConversion();
        value = (value << 6) | (in[i] & 0x3Fu);
    }
    if (value > kMaxCodeValue)
        ThrowBadConversion();
    if (value <= 0xFFFF) {
        *out++ = static_cast<DorvWideChar>(value);
    } else {
        value -= 0x10000;
        *out++ = static_cast<DorvWideChar>(0xD800 + (value >> 10));
        *out++ = static_cast<DorvWideChar>(0xDC00 + (value & 0x3FF));
    }
    return in + 1 + sequence.continuationBytes;
}

// Decodes one character at `in` (which is not `end`) into `out`. Inlined
// into both its callers: called a character at a time, with `out` kept in a
// register, it costs half as much as through a call.
KESTRIN_ALWAYS_INLINE const unsigned char* DecodeOne(const unsigned char* in,
                                                     const unsigned char* end, DorvWideChar*& out) {
    const unsigned lead = in[0];
    if (lead < 0x80) {
        *out++ = static_cast<DorvWideChar>(lead);
        return in + 1;
    }
    if (lead < 0xC0)
        ThrowBadConversion(); // a continuation byte where a sequence must start
    if (lead < 0xE0) {
        if (end - in < 2 || !IsContinuation(in[1]))
            ThrowBadConversion();
        *out++ = static_cast<DorvWideChar>(((lead & 0x1Fu) << 6) | (in[1] & 0x3Fu));
        return in + 2;
    }
    if (lead < 0xF0) {
        if (end - in < 3 || !IsContinuation(in[1]) || !IsContinuation(in[2]))
            ThrowBadConversion();
        *out++ = static_cast<DorvWideChar>(((lead & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) |
                                           (in[2] & 0x3Fu));
        return in + 3;
    }
    return DecodeLongSequence(in, end, out);
}

// UTF-8 length of the units [first, last): every unit counts three bytes, less
// one below 0x800 and one more below 0x80; a high surrogate followed by a low
// one counts two less, so that the pair takes four.
std::size_t EncodedSize(const DorvWideChar* first, const DorvWideChar* last) {
    const DorvWideChar* p = first;
    std::size_t size = 3 * static_cast<std::size_t>(last - first);
#if KESTRIN_UTF8_SSE2
    const bool sse2 = UseSse2();
    const __m128i zero = _mm_setzero_si128();
    const __m128i above7F = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i above7FF = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
    const __m128i ones = _mm_set1_epi16(1);
    // Each 16-bit lane falls by at most 8 per block; summed out every 2048 blocks.
    while (sse2 && last - p > 16) {
        __m128i lanes = zero;
        for (int block = 0; block < 2048 && last - p > 16; ++block, p += 16) {
            const __m128i first8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i second8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
            const __m128i anyAbove7F = _mm_and_si128(_mm_or_si128(first8, second8), above7F);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(anyAbove7F, zero)) == 0xFFFF) {
                size -= 32; // sixteen ASCII units
                continue;
            }
            for (int half = 0; half < 2; ++half) {
                const DorvWideChar* at = p + 8 * half;
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
                const __m128i oneByte = _mm_cmpeq_epi16(_mm_and_si128(units, above7F), zero);
                const __m128i upToTwo = _mm_cmpeq_epi16(_mm_and_si128(units, above7FF), zero);
                const __m128i pairs =
                    _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), high),
                                  _mm_cmpeq_epi16(_mm_and_si128(next, surrogateBits), low));
                lanes = _mm_add_epi16(lanes, _mm_add_epi16(oneByte, upToTwo));
                lanes = _mm_add_epi16(lanes, _mm_add_epi16(pairs, pairs));
            }
        }
        // Lanes hold minus the bytes to take off; madd widens them to 32 bits.
        const __m128i sums = _mm_madd_epi16(lanes, ones);
        alignas(16) std::int32_t parts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(parts), sums);
        size -=
            static_cast<std::size_t>(-(std::int64_t{parts[0]} + parts[1] + parts[2] + parts[3]));
    }
#endif
    for (; p != last; ++p) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*p);
        if (unit < 0x80)
            size -= 2;
        else if (unit < 0x800)
            size -= 1;
        else if (IsHighSurrogate(unit) && p + 1 != last &&
                 IsLowSurrogate(static_cast<std::uint16_t>(p[1])))
            size -= 2;
    }
    return size;
}

// Encodes the unit at `p` (with its partner, when it opens a pair) into `out`.
const DorvWideChar* EncodeOne(const DorvWideChar* p, const DorvWideChar* last, char*& out) {
    const std::uint32_t unit = static_cast<std::uint16_t>(*p);
    if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else if (IsHighSurrogate(unit) && p + 1 != last &&
               IsLowSurrogate(static_cast<std::uint16_t>(p[1]))) {
        const std::uint32_t low = static_cast<std::uint16_t>(*++p);
        const std::uint32_t value = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        *out++ = static_cast<char>(0xF0 | (value >> 18));
        *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return p + 1;
}

// Narrows the leading ASCII units of [p, last) into `out`, thirty-two and then
// sixteen at a time, and stops at the first other unit, or with fewer than
// sixteen units left.
// `out` has room for a byte per unit.
void NarrowAsciiRun(const DorvWideChar*& p, const DorvWideChar* last, char*& out) {
#if KESTRIN_UTF8_SSE2
    if (!UseSse2())
        return;
    const __m128i above7F = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    // Thirty-two units a round while all are ASCII: one test for all four
    // registers, then the narrowed bytes.
    while (last - p >= 32) {
        const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i u3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
        const __m128i any = _mm_or_si128(_mm_or_si128(u0, u1), _mm_or_si128(u2, u3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, above7F), zero)) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u0, u1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(u2, u3));
        p += 32;
        out += 32;
    }
    while (last - p >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i asciiLow = _mm_cmpeq_epi16(_mm_and_si128(low, above7F), zero);
        const __m128i asciiHigh = _mm_cmpeq_epi16(_mm_and_si128(high, above7F), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        const unsigned ascii =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiLow, asciiHigh)));
        if (ascii != 0xFFFF) {
            const int leading = CountTrailingZeros(~ascii);
            p += leading;
            out += leading;
            return;
        }
        p += 16;
        out += 16;
    }
#else
    (void)p;
    (void)last;
    (void)out;
#endif
}

#if KESTRIN_UTF8_SSSE3

// The shuffles that gather four units' UTF-8 bytes, each unit's one to three
// bytes at the bottom of its 32-bit lane, into one run; indexed by the four
// lengths less one, two bits a lane, lane 0 lowest.
struct GatherTable {
    unsigned char shuffle[256][16];
    unsigned char length[256];
    constexpr GatherTable() : shuffle(), length() {
        for (unsigned index = 0; index < 256; ++index) {
            unsigned n = 0;
            for (unsigned lane = 0; lane < 4; ++lane) {
                const unsigned bytes = ((index >> (2 * lane)) & 3) + 1;
                for (unsigned b = 0; b < bytes && b < 3; ++b)
                    shuffle[index][n++] = static_cast<unsigned char>(4 * lane + b);
            }
            length[index] = static_cast<unsigned char>(n);
            for (; n < 16; ++n)
                shuffle[index][n] = 0x80; // a zero byte, past the run
        }
    }
};
constexpr GatherTable kGather;

// Bit k of a four-bit mask moved to bit 2k.
constexpr unsigned char kSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                       0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// Encodes four units below the surrogates (zero-extended into 32-bit lanes)
// at `out`, which has room for sixteen bytes; returns how many it wrote.
__attribute__((target("ssse3"))) unsigned EncodeFour(__m128i units, char* out) {
    const __m128i low6 = _mm_set1_epi32(0x3F);
    const __m128i cont = _mm_set1_epi32(0x80);
    const __m128i one = units;
    const __m128i two =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 6), _mm_set1_epi32(0xC0)),
                     _mm_slli_epi32(_mm_or_si128(_mm_and_si128(units, low6), cont), 8));
    const __m128i three = _mm_or_si128(
        _mm_or_si128(
            _mm_or_si128(_mm_srli_epi32(units, 12), _mm_set1_epi32(0xE0)),
            _mm_slli_epi32(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(units, 6), low6), cont), 8)),
        _mm_slli_epi32(_mm_or_si128(_mm_and_si128(units, low6), cont), 16));
    const __m128i twoOrMore = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7F));
    const __m128i threeBytes = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7FF));
    const __m128i lanes =
        _mm_or_si128(_mm_andnot_si128(twoOrMore, one),
                     _mm_or_si128(_mm_and_si128(_mm_andnot_si128(threeBytes, twoOrMore), two),
                                  _mm_and_si128(threeBytes, three)));
    const unsigned index = kSpread[_mm_movemask_ps(_mm_castsi128_ps(twoOrMore))] +
                           kSpread[_mm_movemask_ps(_mm_castsi128_ps(threeBytes))];
    const __m128i gather =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[index]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, gather));
    return kGather.length[index];
}

// Encodes [p, last) into `out` (room up to `outEnd`) eight units at a time:
// ASCII narrowed, other units below the surrogates gathered four at a time;
// a block with a surrogate, and the tail, one unit at a time.
__attribute__((target("ssse3"))) void EncodeSsse3(const DorvWideChar* p, const DorvWideChar* last,
                                                  char* out, const char* outEnd) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above7F = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    while (last - p >= 8 && outEnd - out >= 32) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, above7F), zero)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
            p += 8;
            out += 8;
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), surrogate)) !=
            0) {
            const DorvWideChar* const stop = p + 8;
            while (p < stop)
                p = EncodeOne(p, last, out);
            continue;
        }
        out += EncodeFour(_mm_unpacklo_epi16(units, zero), out);
        out += EncodeFour(_mm_unpackhi_epi16(units, zero), out);
        p += 8;
    }
    while (p != last)
        p = EncodeOne(p, last, out);
}

#endif // KESTRIN_UTF8_SSSE3

} // namespace

DorvWideString Utf8ToWide(const char* first, const char* last) {
    const auto* in = reinterpret_cast<const unsigned char*>(first);
    const auto* end = reinterpret_cast<const unsigned char*>(last);
    // No byte gives more than one unit, so the input's length is room enough;
    // the text is cut to what was written at the end.
    return MakeStringForOverwrite<DorvWideString>(
        static_cast<std::size_t>(end - in), [&](DorvWideChar* const begin) {
            DorvWideChar* o = begin;
#if KESTRIN_UTF8_SSE2
            const bool sse2 = UseSse2();
#endif
            while (in != end) {
#if KESTRIN_UTF8_SSE2
                if (sse2 && end - in >= 16) {
                    // Widens sixteen bytes and keeps the units of the leading
                    // ASCII ones. Units never outnumber bytes, so they fit.
                    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8),
                                     _mm_unpackhi_epi8(bytes, zero));
                    const unsigned nonAscii = static_cast<unsigned>(_mm_movemask_epi8(bytes));
                    if (nonAscii == 0) {
                        in += 16;
                        o += 16;
                        continue;
                    }
                    const int ascii = CountTrailingZeros(nonAscii);
                    in += ascii;
                    o += ascii;
                }
                // One character at a time up to the next ASCII byte, or to the
                // end when fewer than sixteen bytes are left.
                do
                    in = DecodeOne(in, end, o);
                while (in != end && (*in >= 0x80 || end - in < 16));
#else
                in = DecodeOne(in, end, o);
#endif
            }
            return o - begin;
        });
}

std::string WideToUtf8(const DorvWideChar* first, const DorvWideChar* last) {
    // Texts are mostly ASCII: the result is first made a byte per unit. At the
    // first other unit the rest is measured and the result made anew at its
    // exact size, so it is allocated once more at most and never too large.
    const DorvWideChar* p = first;
    std::size_t done = 0;
    std::string out = MakeStringForOverwrite<std::string>(
        static_cast<std::size_t>(last - first), [&](char* const begin) {
            char* o = begin;
            NarrowAsciiRun(p, last, o);
            while (p != last && static_cast<std::uint16_t>(*p) < 0x80)
                *o++ = static_cast<char>(*p++);
            done = static_cast<std::size_t>(o - begin);
            return done;
        });
    if (p == last)
        return out;

    const std::size_t restSize = EncodedSize(p, last);
    return MakeStringForOverwrite<std::string>(done + restSize, [&](char* const begin) {
        std::memcpy(begin, out.data(), done);
        out = std::string();
        char* o = begin + done;
#if KESTRIN_UTF8_SSSE3
        if (ActiveKernels() >= KernelSet::Ssse3) {
            EncodeSsse3(p, last, o, begin + done + restSize);
            return static_cast<std::ptrdiff_t>(done + restSize);
        }
#endif
        while (p != last) {
            NarrowAsciiRun(p, last, o);
            if (p == last)
                break;
            // One unit at a time up to the next ASCII unit, or to the end when
            // fewer than sixteen units are left.
            do
                p = EncodeOne(p, last, o);
            while (p != last && (static_cast<std::uint16_t>(*p) >= 0x80 || last - p < 16));
        }
        return o - begin;
    });
}

void QtFormUtf8Writer::Put(DorvWideChar unit, unsigned char*& out) {
    const std::uint32_t value = static_cast<std::uint16_t>(unit);
    if (pendingHigh_ != 0) {
        const std::uint32_t high = static_cast<std::uint16_t>(pendingHigh_);
        pendingHigh_ = 0;
        if (IsLowSurrogate(value)) {
            const std::uint32_t code = 0x10000 + ((high - 0xD800) << 10) + (value - 0xDC00);
            *out++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
            return;
        }
        *out++ = '?';
    }
    if (value == 0) {
        ended_ = true;
    } else if (IsHighSurrogate(value)) {
        pendingHigh_ = unit;
    } else if (IsLowSurrogate(value)) {
        *out++ = '?';
    } else if (value < 0x80) {
        *out++ = static_cast<unsigned char>(value);
    } else if (value < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (value >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xE0 | (value >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
    }
}

std::size_t QtFormUtf8Writer::Write(unsigned char* const out, std::size_t room) {
    unsigned char* o = out;
    unsigned char* const limit = out + room;
    while (in_ != end_) {
        if (in_ < runEnd_) {
            // Well-formed bytes are their own UTF-8; after a zero unit they
            // were checked and are skipped.
            std::size_t n = static_cast<std::size_t>(runEnd_ - in_);
            if (!ended_) {
                n = std::min(n, static_cast<std::size_t>(limit - o));
                std::memcpy(o, in_, n);
                o += n;
            }
            in_ += n;
            if (o == limit)
                break;
            continue;
        }
        if (pendingHigh_ == 0 && in_ >= checkedEnd_) {
            const Utf8Prefix prefix =
                WellFormedUtf8Prefix(in_, static_cast<std::size_t>(end_ - in_));
            runEnd_ = in_ + prefix.wellFormed;
            checkedEnd_ = in_ + prefix.checked;
            if (runEnd_ != in_)
                continue;
        }
        // One character that is not well-formed (or follows a high surrogate
        // or a fault): at most four bytes, '?' for a pending surrogate and
        // three for a unit, or the four of a pair.
        if (limit - o < static_cast<std::ptrdiff_t>(kMinRoom))
            break;
        DorvWideChar units[2];
        DorvWideChar* last = units;
        in_ = DecodeOne(in_, end_, last);
        for (const DorvWideChar* u = units; u != last && !ended_; ++u)
            Put(*u, o);
    }
    if (in_ == end_ && pendingHigh_ != 0) {
        pendingHigh_ = 0;
        *o++ = '?'; // the slow step that set it left room
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace kestrin
