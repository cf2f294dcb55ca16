#include "frame/Utf8Check.h"

#include "frame/KernelDispatch.h"

#include <cstdint>
#include <cstring>

#if KESTRIN_X86_KERNELS
#include "frame/Utf8CheckBlocks.h"
#endif

namespace kestrin {
namespace {

bool IsContinuation(unsigned byte) {
    return (byte & 0xC0u) == 0x80u;
}

// The length of the well-formed start of [text, text + length): the offset of
// the first character that is not well-formed, or `length`.
std::size_t WellFormedPortable(const unsigned char* const text, std::size_t length) {
    const unsigned char* p = text;
    const unsigned char* const end = p + length;
    while (p != end) {
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080u) != 0)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (left < 2 || !IsContinuation(p[1]))
                return static_cast<std::size_t>(p - text);
            p += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // E0 needs A0..BF next (shortest form), ED 80..9F (no surrogates).
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            if (left < 3 || p[1] < low || p[1] > high || !IsContinuation(p[2]))
                return static_cast<std::size_t>(p - text);
            p += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // F0 needs 90..BF next (shortest form), F4 80..8F (up to U+10FFFF).
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || p[1] < low || p[1] > high || !IsContinuation(p[2]) ||
                !IsContinuation(p[3]))
                return static_cast<std::size_t>(p - text);
            p += 4;
        } else {
            return static_cast<std::size_t>(p - text); // a continuation, C0, C1, F5..FF
        }
    }
    return length;
}

bool IsWellFormedPortable(const unsigned char* text, std::size_t length) {
    return WellFormedPortable(text, length) == length;
}

// The bytes of a sequence that starts with `lead` (C0..FF).
std::size_t SequenceLength(unsigned lead) {
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

#if KESTRIN_X86_KERNELS

using namespace utf8_blocks;

// From the character boundary before the block with the first fault, the
// portable scan finds the faulty character itself.
Utf8Prefix FaultFrom(const unsigned char* text, std::size_t length, std::size_t block) {
    const std::size_t start = CheckedBoundary(text, block);
    const std::size_t wellFormed = start + WellFormedPortable(text + start, length - start);
    return {wellFormed, wellFormed == length ? length : wellFormed + 1};
}

__attribute__((target("ssse3"))) bool IsWellFormedSsse3(const unsigned char* p,
                                                        std::size_t length) {
    Utf8Checker checker{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    std::size_t k = 0;
    for (; length - k >= 16; k += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        CheckBlock(checker, first);
        if ((k & 1023) == 1008 &&
            _mm_movemask_epi8(_mm_cmpeq_epi8(checker.error, _mm_setzero_si128())) != 0xFFFF)
            return false; // a fault found early ends the scan
    }
    // The rest, padded with zero bytes: ASCII, after which an open sequence
    // is a fault like any other.
    CheckBlock(checker, LoadTail16(p + k, length - k));
    CheckBlock(checker, _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_cmpeq_epi8(checker.error, _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((target("avx2"))) bool IsWellFormedAvx2(const unsigned char* p, std::size_t length) {
    Utf8Checker256 checker{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t k = 0;
    for (; length - k >= 32; k += 32) {
        CheckBlock256(checker, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
        if ((k & 2047) == 2016 && !NoError(checker.error))
            return false; // a fault found early ends the scan
    }
    CheckBlock256(checker, LoadTail32(p + k, length - k));
    CheckBlock256(checker, _mm256_setzero_si256());
    return NoError(checker.error);
}

// A block at a time up to the first block with a fault: returns its offset
// (the length for a sequence cut off by the end), or kNoFault. The fault is
// pinned down by the caller, outside the vector code, so that no scalar code
// runs with the vector registers' upper halves in use.
constexpr std::size_t kNoFault = ~std::size_t{0};

__attribute__((target("ssse3"))) std::size_t FirstFaultyBlockSsse3(const unsigned char* p,
                                                                   std::size_t length) {
    Utf8Checker checker{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    std::size_t k = 0;
    for (; length - k >= 16; k += 16) {
        CheckBlock(checker, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
        if (!NoError(checker.error))
            return k;
    }
    CheckBlock(checker, LoadTail16(p + k, length - k));
    if (!NoError(checker.error))
        return k;
    CheckBlock(checker, _mm_setzero_si128());
    return NoError(checker.error) ? kNoFault : length;
}

__attribute__((target("avx2"))) std::size_t FirstFaultyBlockAvx2(const unsigned char* p,
                                                                 std::size_t length) {
    Utf8Checker256 checker{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t k = 0;
    for (; length - k >= 32; k += 32) {
        CheckBlock256(checker, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
        if (!NoError(checker.error))
            return k;
    }
    CheckBlock256(checker, LoadTail32(p + k, length - k));
    if (!NoError(checker.error))
        return k;
    CheckBlock256(checker, _mm256_setzero_si256());
    return NoError(checker.error) ? kNoFault : length; // a sequence cut off by the end
}

#endif // KESTRIN_X86_KERNELS

} // namespace

bool IsWellFormedUtf8(const unsigned char* text, std::size_t length) {
#if KESTRIN_X86_KERNELS
    switch (ActiveKernels()) {
    case KernelSet::Avx2:
        return IsWellFormedAvx2(text, length);
    case KernelSet::Ssse3:
        return IsWellFormedSsse3(text, length);
    case KernelSet::Sse2:
    case KernelSet::Portable:
        break;
    }
#endif
    return IsWellFormedPortable(text, length);
}

std::size_t CheckedBoundary(const unsigned char* text, std::size_t block) {
    // Every byte before `block` passed, so the text is well-formed up to it,
    // less a sequence that starts in the three bytes before it and is not
    // complete there.
    for (std::size_t q = block; q > 0 && q + 3 > block;) {
        --q;
        if (IsContinuation(text[q]))
            continue;
        if (text[q] >= 0xC0 && q + SequenceLength(text[q]) > block)
            return q;
        break;
    }
    return block;
}

Utf8Prefix WellFormedUtf8Prefix(const unsigned char* text, std::size_t length) {
#if KESTRIN_X86_KERNELS
    const KernelSet set = ActiveKernels();
    if (set >= KernelSet::Ssse3) {
        const std::size_t block = set == KernelSet::Avx2 ? FirstFaultyBlockAvx2(text, length)
                                                         : FirstFaultyBlockSsse3(text, length);
        return block == kNoFault ? Utf8Prefix{length, length} : FaultFrom(text, length, block);
    }
#endif
    const std::size_t wellFormed = WellFormedPortable(text, length);
    return {wellFormed, wellFormed == length ? length : wellFormed + 1};
}

} // namespace kestrin
