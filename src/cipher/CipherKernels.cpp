/*
 * Checks whether bytes are well-formed UTF-8 and turns bytes into upper-case hex, each in a
 * portable form and, on x86, in 16-byte and 32-byte vector forms that give the same answers. The
 * entry points at the end ask Active() on each call, which takes the lesser of what the CPU
 * supports and the limit in g_widest. The vector validators pass a checker from block to block,
 * gather faults in its error field and judge that field at intervals and at the end. The hex
 * writers hand what is shorter than a block down to the next narrower form.
 */
#include "CipherKernels.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The vector functions carry their own target attributes, so the rest of the program can be built
// for a plain CPU; whether they may run is settled at run time. Without this macro just the
// portable forms are built.
#define KESTRIN_CIPHER_SSSE3 1
#include <immintrin.h>
#endif

namespace {

// ---- Portable forms ----

bool IsContinuation(unsigned byte) {
    return (byte & 0xC0u) == 0x80u;
}

// Each turn consumes one whole sequence: the lead byte fixes its length and the range its second
// byte may take. Empty text is well formed.
bool IsWellFormedPortable(const unsigned char* p, std::size_t length) {
    const unsigned char* const end = p + length;
    while (p != end) {
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, because p may have any alignment.
            std::memcpy(&word, p, sizeof word);
            // Tests the top bit of eight bytes together, so byte order does not matter. After a
            // hit the bytes are taken singly until the next eight are all ASCII.
            if ((word & 0x8080808080808080u) != 0)
                break;
            p += 8;
        }
        // The inner loop may have used up the text exactly, as with 16 ASCII bytes; reading *p
        // would then run past the end.
        if (p == end)
            break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        // C0 and C1 are left out because they could only encode values below 0x80: C1 BF would be
        // 0x7F, which has a one-byte form. The length test comes first in each branch, so p[1] and
        // later bytes are read only when they exist.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (left < 2 || !IsContinuation(p[1]))
                return false;
            p += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // E0 needs A0..BF next (shortest form), ED 80..9F (no surrogates).
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            // With these bounds E0 9F BF fails, being U+07FF in one byte too many, and ED A0 80
            // fails, being the surrogate U+D800.
            if (left < 3 || p[1] < low || p[1] > high || !IsContinuation(p[2]))
                return false;
            p += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // F0 needs 90..BF next (shortest form), F4 80..8F (up to U+10FFFF).
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            // F0 8F BF BF fails as an overlong U+FFFF, and F4 90 80 80 fails as U+110000, one past
            // the last code point.
            if (left < 4 || p[1] < low || p[1] > high || !IsContinuation(p[2]) ||
                !IsContinuation(p[3]))
                return false;
            p += 4;
        } else {
            return false; // a continuation byte, C0, C1 or F5..FF
        }
    }
    return true;
}

// The two digits of every byte value.
struct HexPairs {
    // Pairs without a terminator, filled at compile time; 0x2F holds '2' then 'F'.
    char pairs[256][2];
    constexpr HexPairs() : pairs() {
        for (unsigned value = 0; value < 256; ++value) {
            pairs[value][0] = Digit(value >> 4);
            pairs[value][1] = Digit(value & 0xF);
        }
    }
    static constexpr char Digit(unsigned nibble) {
        // 0x37 is 'A' minus ten, so nibble 10 gives 0x41, 'A', while nibble 9 gives 0x39, '9'.
        return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
    }
};
constexpr HexPairs kHexPairs;

// Fills exactly 2 * length characters and adds no terminator. The vector forms also end here with
// their last few bytes, so both must agree on digit order and case.
void WriteHexPortable(const unsigned char* bytes, std::size_t length, char* hex) {
    for (std::size_t i = 0; i < length; ++i)
        std::memcpy(hex + 2 * i, kHexPairs.pairs[bytes[i]], 2);
}

#if KESTRIN_CIPHER_SSSE3

// ---- Vector forms ----

// The validator classifies each byte with the two bytes before it by three
// table look-ups (the high and low half of the previous byte, the high half
// of this one); each bit of the tables marks one kind of fault, and a fault is
// where all three agree. Lengths of three- and four-byte forms are checked
// apart, from the bytes two and three back.
constexpr std::uint8_t kTooShort = 1 << 0;  // lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;   // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2; // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;  // F4 90..BF, F5..FF 80..BF
constexpr std::uint8_t kSurrogate = 1 << 4; // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5; // C0, C1
// F5..FF 80..8F; shares its bit with kOverlong4, which only F0 can set.
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6; // F0 80..8F
// Has to be bit 7: CheckBlock XORs this bit with a 0x80 mask to cancel pairs of continuations that
// a longer sequence calls for.
constexpr std::uint8_t kTwoConts = 1 << 7;  // two continuations in a row
// Faults that do not depend on the low half of the previous byte. Every entry of kByte1Low
// includes them, since the AND of the three look-ups would otherwise lose them.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

inline __attribute__((target("ssse3"), always_inline)) __m128i
Table(const std::uint8_t (&values)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
}

// Indexed by the high half of the previous byte: what could be wrong after ASCII (0-7), a
// continuation (8-B) or a lead (C-F).
constexpr std::uint8_t kByte1High[16] = {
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
// Indexed by the low half of the previous byte; it narrows the lead-specific faults, such as
// kSurrogate to xD and kOverlong3 to x0.
constexpr std::uint8_t kByte1Low[16] = {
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
// Indexed by the high half of the current byte. Entries 8 to B are continuations, split because
// the limits after E0, ED, F0 and F4 fall at 90 or A0.
constexpr std::uint8_t kByte2High[16] = {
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

// Starts as all zeros, which acts as ASCII before the text, so a continuation as the very first
// byte is found as kTooLong. Bits in error are only ever added.
struct Utf8Checker {
    __m128i error;
    __m128i previous;   // the block before, for the bytes one to three back
    __m128i incomplete; // where the block before ends inside a sequence
};

inline __attribute__((target("ssse3"), always_inline)) __m128i HighNibbles(__m128i bytes) {
    // There is no shift for single bytes, so the 16-bit shift lets bits of the neighbour in; the
    // mask removes them. Bytes A5 3C become CA 03 after the shift and 0A 03 after the mask.
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

// Blocks must come in text order, because each call judges its first bytes by what the call before
// left in the checker.
inline __attribute__((target("ssse3"), always_inline)) void CheckBlock(Utf8Checker& checker,
                                                                       __m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
        // All ASCII: only a sequence left open by the block before is a fault.
        checker.error = _mm_or_si128(checker.error, checker.incomplete);
        checker.incomplete = _mm_setzero_si128();
        // Needed on this path too: a continuation opening the next block must see ASCII before it
        // to be reported.
        checker.previous = input;
        return;
    }
    // Byte 15 of the block before, followed by bytes 0 to 14 of this one, so that each lane holds
    // its own predecessor.
    const __m128i prev1 = _mm_alignr_epi8(input, checker.previous, 15);
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    const __m128i byte1High = _mm_shuffle_epi8(Table(kByte1High), HighNibbles(prev1));
    // The mask matters because the shuffle yields zero for an index with its top bit set, which
    // would hide faults after non-ASCII bytes.
    const __m128i byte1Low = _mm_shuffle_epi8(Table(kByte1Low), _mm_and_si128(prev1, lowMask));
    const __m128i byte2High = _mm_shuffle_epi8(Table(kByte2High), HighNibbles(input));
    // For E0 80 the three entries share only kOverlong3, a fault; for C3 A9 they share nothing.
    const __m128i special = _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);

    // Bytes that must be the second or third continuation of a sequence.
    const __m128i prev2 = _mm_alignr_epi8(input, checker.previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, checker.previous, 13);
    // The saturating subtraction leaves bit 7 set only for E0 and above: E0 - 60 is 80, DF - 60 is
    // 7F. The next line does the same for F0 and above, three bytes back.
    const __m128i thirdByte = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourthByte = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i mustContinue =
        _mm_and_si128(_mm_or_si128(thirdByte, fourthByte), _mm_set1_epi8(static_cast<char>(0x80)));
    // In E2 82 AC, the byte AC gets 0x80 from both sides and cancels. A missing continuation or an
    // unexpected one leaves 0x80 from one side alone, and the other fault bits pass through
    // unchanged.
    checker.error = _mm_or_si128(checker.error, _mm_xor_si128(mustContinue, special));

    // A lead in the last three bytes that its sequence does not fit after.
    const __m128i lastFit = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                          static_cast<char>(0xC0 - 1));
    // Nonzero where F0 or above stands third from the end, E0 or above second, or C0 or above
    // last. A non-ASCII next block finds such faults through its look-back; the ASCII path relies
    // on this field.
    checker.incomplete = _mm_subs_epu8(input, lastFit);
    checker.previous = input;
}

__attribute__((target("ssse3"))) bool IsWellFormedSsse3(const unsigned char* p,
                                                        std::size_t length) {
    Utf8Checker checker{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    std::size_t k = 0;
    for (; length - k >= 16; k += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        CheckBlock(checker, first);
        // True at every 64th block, so the error register is tested once per 1024 bytes rather
        // than in each turn.
        if ((k & 1023) == 1008 &&
            _mm_movemask_epi8(_mm_cmpeq_epi8(checker.error, _mm_setzero_si128())) != 0xFFFF)
            return false; // a fault found early ends the scan
    }
    // The rest, padded with zero bytes: ASCII, after which an open sequence
    // is a fault like any other.
    alignas(16) unsigned char tail[16] = {};
    // At most 15 bytes remain, so reading a whole block from p could pass the end of the text; the
    // local copy avoids that and leaves at least one zero after it.
    std::memcpy(tail, p + k, length - k);
    CheckBlock(checker, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    CheckBlock(checker, _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_cmpeq_epi8(checker.error, _mm_setzero_si128())) == 0xFFFF;
}

// The table shuffle turns 16 nibbles into digits at once. No store goes past 2 * length
// characters, because only whole blocks are written here.
__attribute__((target("ssse3"))) void WriteHexSsse3(const unsigned char* bytes, std::size_t length,
                                                    char* hex) {
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    // Since i never exceeds length, the unsigned difference cannot wrap, even for an empty input.
    for (; length - i >= 16; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i high = _mm_shuffle_epi8(digits, HighNibbles(in));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, lowMask));
        // Interleaving puts each high digit before its low one: bytes 0 to 7 fill the first 16
        // characters, bytes 8 to 15 the next.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 2 * i + 16),
                         _mm_unpackhi_epi8(high, low));
    }
    WriteHexPortable(bytes + i, length - i, hex + 2 * i);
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
    // The 256-bit shuffle looks up within each half separately, so both halves need the same 16
    // entries.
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
    // Joins the upper half of the previous block to the lower half of this one. The byte shifts
    // below work per half, so byte 16 finds its predecessor, byte 15, only through this register.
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
    // Only the last three of the 32 lanes can be nonzero, as the others are compared with FF.
    checker.incomplete = _mm256_subs_epu8(input, lastFit);
    checker.previous = input;
}

inline __attribute__((target("avx2"), always_inline)) bool NoError(__m256i error) {
    return _mm256_testz_si256(error, error) != 0;
}

__attribute__((target("avx2"))) bool IsWellFormedAvx2(const unsigned char* p, std::size_t length) {
    Utf8Checker256 checker{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t k = 0;
    for (; length - k >= 32; k += 32) {
        CheckBlock256(checker, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
        // Again every 64th block, here once per 2048 bytes.
        if ((k & 2047) == 2016 && !NoError(checker.error))
            return false; // a fault found early ends the scan
    }
    alignas(32) unsigned char tail[32] = {};
    std::memcpy(tail, p + k, length - k);
    CheckBlock256(checker, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    CheckBlock256(checker, _mm256_setzero_si256());
    return NoError(checker.error);
}

__attribute__((target("avx2"))) void WriteHexAvx2(const unsigned char* bytes, std::size_t length,
                                                  char* hex) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; length - i >= 32; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i high = _mm256_shuffle_epi8(digits, HighNibbles256(in));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(in, lowMask));
        // Interleaved within each half: bytes 0-7 and 16-23, then 8-15 and 24-31.
        const __m256i first = _mm256_unpacklo_epi8(high, low);
        const __m256i second = _mm256_unpackhi_epi8(high, low);
        // Puts the two lower halves together for bytes 0 to 15; the store after it joins the upper
        // halves for 16 to 31. Without this the output would run 0-7, 16-23, 8-15, 24-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hex + 2 * i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hex + 2 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    WriteHexSsse3(bytes + i, length - i, hex + 2 * i);
}

// Asks for the widest first, since a CPU with AVX2 has SSSE3 as well and would otherwise stop at
// the narrower set.
CipherKernelSet BestCipherKernels() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return CipherKernelSet::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return CipherKernelSet::Ssse3;
    return CipherKernelSet::Portable;
}

#endif // KESTRIN_CIPHER_SSSE3

// Starting at the widest set means no limit. Relaxed access is enough because no other data
// depends on it and either choice gives the same result.
std::atomic<CipherKernelSet> g_widest{CipherKernelSet::Avx2};

CipherKernelSet Active() {
#if KESTRIN_CIPHER_SSSE3
    // The CPU is asked once, on the first call; the limit is read afresh each time.
    static const CipherKernelSet best = BestCipherKernels();
    const CipherKernelSet widest = g_widest.load(std::memory_order_relaxed);
    // Relies on the enumerators rising from Portable to Avx2. An AVX2 machine limited to Ssse3
    // uses Ssse3, while an SSSE3 machine stays there under the default limit.
    return widest < best ? widest : best;
#else
    return CipherKernelSet::Portable;
#endif
}

} // namespace

bool IsWellFormedUtf8(const unsigned char* text, std::size_t length) {
#if KESTRIN_CIPHER_SSSE3
    switch (Active()) {
    case CipherKernelSet::Avx2:
        return IsWellFormedAvx2(text, length);
    case CipherKernelSet::Ssse3:
        return IsWellFormedSsse3(text, length);
    // Leaves the switch for the portable call below, which is also the whole body where no vector
    // forms are built.
    case CipherKernelSet::Portable:
        break;
    }
#endif
    return IsWellFormedPortable(text, length);
}

// The caller provides room for 2 * length characters, apart from the input, and adds any
// terminator itself.
void WriteUpperHex(const unsigned char* bytes, std::size_t length, char* hex) {
#if KESTRIN_CIPHER_SSSE3
    switch (Active()) {
    case CipherKernelSet::Avx2:
        return WriteHexAvx2(bytes, length, hex);
    case CipherKernelSet::Ssse3:
        return WriteHexSsse3(bytes, length, hex);
    case CipherKernelSet::Portable:
        break;
    }
#endif
    WriteHexPortable(bytes, length, hex);
}

CipherKernelSet ActiveCipherKernels() {
    return Active();
}

// Takes effect for calls that choose their kernels afterwards. It can only lower the choice, so a
// limit above the CPU's best never selects instructions the CPU lacks.
void LimitCipherKernels(CipherKernelSet widest) {
    g_widest.store(widest, std::memory_order_relaxed);
}
