// The strict UTF-8 check a vector block at a time, for the kernels that check
// text as they read it (the check itself, the cipher's fused pass). Only for
// files that include it under KESTRIN_X86_KERNELS.
#pragma once

#include "frame/KernelDispatch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace kestrin {
namespace utf8_blocks {

// The validator classifies each byte with the two bytes before it by three
// table look-ups (the high and low half of the previous byte, the high half
// of this one); each bit of the tables marks one kind of fault, and a fault is
// where all three agree. Lengths of three- and four-byte forms are checked
// apart, from the bytes two and three back.
inline constexpr std::uint8_t kTooShort = 1 << 0;  // lead, then no continuation
inline constexpr std::uint8_t kTooLong = 1 << 1;   // ASCII, then a continuation
inline constexpr std::uint8_t kOverlong3 = 1 << 2; // E0 80..9F
inline constexpr std::uint8_t kTooLarge = 1 << 3;  // F4 90..BF, F5..FF 80..BF
inline constexpr std::uint8_t kSurrogate = 1 << 4; // ED A0..BF
inline constexpr std::uint8_t kOverlong2 = 1 << 5; // C0, C1
// F5..FF 80..8F; shares its bit with kOverlong4, which only F0 can set.
inline constexpr std::uint8_t kTooLarge1000 = 1 << 6;
inline constexpr std::uint8_t kOverlong4 = 1 << 6; // F0 80..8F
inline constexpr std::uint8_t kTwoConts = 1 << 7;  // two continuations in a row
inline constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

inline __attribute__((target("ssse3"), always_inline)) __m128i
Table(const std::uint8_t (&values)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
}

inline constexpr std::uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
inline constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
inline constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};

struct Utf8Checker {
    __m128i error;
    __m128i previous;   // the block before, for the bytes one to three back
    __m128i incomplete; // where the block before ends inside a sequence
};

inline __attribute__((target("ssse3"), always_inline)) __m128i HighNibbles(__m128i bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

inline __attribute__((target("ssse3"), always_inline)) void CheckBlock(Utf8Checker& checker,
                                                                       __m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
        // All ASCII: only a sequence left open by the block before is a fault.
        checker.error = _mm_or_si128(checker.error, checker.incomplete);
        checker.incomplete = _mm_setzero_si128();
        checker.previous = input;
        return;
    }
    const __m128i prev1 = _mm_alignr_epi8(input, checker.previous, 15);
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    const __m128i byte1High = _mm_shuffle_epi8(Table(kByte1High), HighNibbles(prev1));
    const __m128i byte1Low = _mm_shuffle_epi8(Table(kByte1Low), _mm_and_si128(prev1, lowMask));
    const __m128i byte2High = _mm_shuffle_epi8(Table(kByte2High), HighNibbles(input));
    const __m128i special = _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);

    // Bytes that must be the second or third continuation of a sequence.
    const __m128i prev2 = _mm_alignr_epi8(input, checker.previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, checker.previous, 13);
    const __m128i thirdByte = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourthByte = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i mustContinue =
        _mm_and_si128(_mm_or_si128(thirdByte, fourthByte), _mm_set1_epi8(static_cast<char>(0x80)));
    checker.error = _mm_or_si128(checker.error, _mm_xor_si128(mustContinue, special));

    // A lead in the last three bytes that its sequence does not fit after.
    const __m128i lastFit = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                          static_cast<char>(0xC0 - 1));
    checker.incomplete = _mm_subs_epu8(input, lastFit);
    checker.previous = input;
}

// The same checks, 32 bytes a block; the bytes one to three back cross the
// middle of the register, so they come from a register of the two halves
// that meet there.
struct Utf8Checker256 {
    __m256i error;
    __m256i previous;
    __m256i incomplete;
};

inline __attribute__((target("avx2"), always_inline)) __m256i
Table256(const std::uint8_t (&values)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

inline __attribute__((target("avx2"), always_inline)) __m256i HighNibbles256(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

inline __attribute__((target("avx2"), always_inline)) void CheckBlock256(Utf8Checker256& checker,
                                                                         __m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
        checker.error = _mm256_or_si256(checker.error, checker.incomplete);
        checker.incomplete = _mm256_setzero_si256();
        checker.previous = input;
        return;
    }
    const __m256i across = _mm256_permute2x128_si256(checker.previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, across, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, across, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, across, 13);
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i byte1High = _mm256_shuffle_epi8(Table256(kByte1High), HighNibbles256(prev1));
    const __m256i byte1Low =
        _mm256_shuffle_epi8(Table256(kByte1Low), _mm256_and_si256(prev1, lowMask));
    const __m256i byte2High = _mm256_shuffle_epi8(Table256(kByte2High), HighNibbles256(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    const __m256i thirdByte =
        _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourthByte =
        _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(thirdByte, fourthByte),
                                                  _mm256_set1_epi8(static_cast<char>(0x80)));
    checker.error = _mm256_or_si256(checker.error, _mm256_xor_si256(mustContinue, special));
    const __m256i lastFit =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    checker.incomplete = _mm256_subs_epu8(input, lastFit);
    checker.previous = input;
}

inline __attribute__((target("avx2"), always_inline)) bool NoError(__m256i error) {
    return _mm256_testz_si256(error, error) != 0;
}

// True when no fault is marked in `error`.
inline __attribute__((target("ssse3"), always_inline)) bool NoError(__m128i error) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// The last, partial block of a text, built in registers: `n` bytes (fewer
// than the block's width) from `p`, then zero bytes, which are ASCII, so that
// a sequence they cut off counts as one cut off. Nothing past p + n is read,
// and no store is read back by a wider load (which would wait for the store).
inline std::uint64_t LoadUpTo8(const unsigned char* p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        // `last` ends at p + n: keep only the bytes past the first four.
        const std::uint64_t high = n == 4 ? 0 : std::uint64_t{last} >> (8 * (8 - n));
        return first | (high << 32);
    }
    if (n == 0)
        return 0;
    return std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
           std::uint64_t{p[n - 1]} << (8 * (n - 1));
}

inline __attribute__((target("ssse3"), always_inline)) __m128i LoadTail16(const unsigned char* p,
                                                                          std::size_t n) {
    if (n < 8)
        return _mm_cvtsi64_si128(static_cast<long long>(LoadUpTo8(p, n)));
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    const std::uint64_t high = n == 8 ? 0 : last >> (8 * (16 - n));
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(first));
}

// For the upper half of a 32-byte tail: byte i of the shuffle picks byte
// 16 - m + i of the last 16 bytes, where m bytes are wanted; zero past them.
struct TailShuffles {
    unsigned char of[16][16];
    constexpr TailShuffles() : of() {
        for (unsigned m = 0; m < 16; ++m)
            for (unsigned i = 0; i < 16; ++i)
                of[m][i] = static_cast<unsigned char>(i < m ? 16 - m + i : 0x80);
    }
};
inline constexpr TailShuffles kTailShuffles;

inline __attribute__((target("avx2"), always_inline)) __m256i LoadTail32(const unsigned char* p,
                                                                         std::size_t n) {
    if (n < 16)
        return _mm256_zextsi128_si256(LoadTail16(p, n));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const __m128i high = _mm_shuffle_epi8(
        last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailShuffles.of[n - 16])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

} // namespace utf8_blocks
} // namespace kestrin
