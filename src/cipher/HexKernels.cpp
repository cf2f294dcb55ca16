#include "cipher/HexKernels.h"

#include "frame/KernelDispatch.h"
#include "frame/Utf8Check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if KESTRIN_X86_KERNELS
#include "frame/Utf8CheckBlocks.h"
#endif

namespace kestrin {
namespace {

// The two digits of every byte value.
struct HexPairs {
    char pairs[256][2];
    constexpr HexPairs() : pairs() {
        for (unsigned value = 0; value < 256; ++value) {
            pairs[value][0] = Digit(value >> 4);
            pairs[value][1] = Digit(value & 0xF);
        }
    }
    static constexpr char Digit(unsigned nibble) {
        return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
    }
};
constexpr HexPairs kHexPairs;

void WriteHexPortable(const unsigned char* bytes, std::size_t length, char* hex) {
    for (std::size_t i = 0; i < length; ++i)
        std::memcpy(hex + 2 * i, kHexPairs.pairs[bytes[i]], 2);
}

void XorHexPortable(const unsigned char* bytes, const unsigned char* keystream, std::size_t length,
                    char* hex) {
    for (std::size_t i = 0; i < length; ++i)
        std::memcpy(hex + 2 * i, kHexPairs.pairs[bytes[i] ^ keystream[i]], 2);
}

#if KESTRIN_X86_KERNELS

using namespace utf8_blocks;

// The 32 digits of 16 bytes.
inline __attribute__((target("ssse3"), always_inline)) void Hex16(__m128i in, char* hex) {
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i high = _mm_shuffle_epi8(digits, HighNibbles(in));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, _mm_set1_epi8(0x0F)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 16), _mm_unpackhi_epi8(high, low));
}

// The 64 digits of 32 bytes. The unpacking works within each 128-bit half,
// so the input's 8-byte quarters are first put in the order 0 2 1 3: the low
// unpack then gives the digits of bytes 0-15, the high one those of 16-31.
inline __attribute__((target("avx2"), always_inline)) void Hex32(__m256i in, char* hex) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i ordered = _mm256_permute4x64_epi64(in, 0xD8);
    const __m256i high = _mm256_shuffle_epi8(digits, HighNibbles256(ordered));
    const __m256i low =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(ordered, _mm256_set1_epi8(0x0F)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hex), _mm256_unpacklo_epi8(high, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hex + 32), _mm256_unpackhi_epi8(high, low));
}

__attribute__((target("ssse3"))) void WriteHexSsse3(const unsigned char* bytes, std::size_t length,
                                                    char* hex) {
    std::size_t i = 0;
    for (; length - i >= 16; i += 16)
        Hex16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), hex + 2 * i);
    WriteHexPortable(bytes + i, length - i, hex + 2 * i);
}

__attribute__((target("avx2"))) void WriteHexAvx2(const unsigned char* bytes, std::size_t length,
                                                  char* hex) {
    std::size_t i = 0;
    for (; length - i >= 32; i += 32)
        Hex32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)), hex + 2 * i);
    // The rest in SSE code, after clearing the upper halves: the compiler does
    // not always do so before a tail call, and SSE code after AVX code with
    // the upper halves in use is slow on many processors.
    _mm256_zeroupper();
    WriteHexSsse3(bytes + i, length - i, hex + 2 * i);
}

__attribute__((target("ssse3"))) void XorHexSsse3(const unsigned char* bytes,
                                                  const unsigned char* keystream,
                                                  std::size_t length, char* hex) {
    std::size_t i = 0;
    for (; length - i >= 16; i += 16)
        Hex16(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream + i))),
              hex + 2 * i);
    XorHexPortable(bytes + i, keystream + i, length - i, hex + 2 * i);
}

__attribute__((target("avx2"))) void XorHexAvx2(const unsigned char* bytes,
                                                const unsigned char* keystream, std::size_t length,
                                                char* hex) {
    std::size_t i = 0;
    for (; length - i >= 32; i += 32)
        Hex32(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keystream + i))),
              hex + 2 * i);
    _mm256_zeroupper(); // as in WriteHexAvx2
    XorHexSsse3(bytes + i, keystream + i, length - i, hex + 2 * i);
}

// As WriteHexAvx2, with the digits stored past the caches: a result of many
// mebibytes is not read again by the library, and stores that bypass the
// caches need not first read the lines they fill. The head up to the first
// 32-byte boundary of `hex` takes the plain stores.
__attribute__((target("avx2"))) void WriteHexStreamAvx2(const unsigned char* bytes,
                                                        std::size_t length, char* hex) {
    std::size_t i = 0;
    if ((reinterpret_cast<std::uintptr_t>(hex) & 1) == 0) {
        const std::size_t head =
            std::min(length, ((32 - (reinterpret_cast<std::uintptr_t>(hex) & 31)) & 31) / 2);
        WriteHexPortable(bytes, head, hex);
        i = head;
        for (; length - i >= 32; i += 32) {
            const __m256i digits = _mm256_setr_epi8(
                '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', '0',
                '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
            const __m256i ordered = _mm256_permute4x64_epi64(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)), 0xD8);
            const __m256i high = _mm256_shuffle_epi8(digits, HighNibbles256(ordered));
            const __m256i low =
                _mm256_shuffle_epi8(digits, _mm256_and_si256(ordered, _mm256_set1_epi8(0x0F)));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(hex + 2 * i),
                                _mm256_unpacklo_epi8(high, low));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(hex + 2 * i + 32),
                                _mm256_unpackhi_epi8(high, low));
        }
    }
    _mm256_zeroupper(); // as in WriteHexAvx2
    WriteHexSsse3(bytes + i, length - i, hex + 2 * i);
}

// The fused pass a block at a time, up to the first block with a fault: the
// text's last, partial block is read padded with zero bytes (LoadTail), and
// its digits are written whole into the slack after the result. Returns the
// offset of that block (the length for a sequence cut off by the end), or
// kWholeText.
constexpr std::size_t kWholeText = ~std::size_t{0};

// The pass written once for both vector widths. Target attributes cannot
// depend on a template's parameters, and a template without them cannot
// inline the vector instructions, so the macro takes the width's operations:
// the block size, the vector type, the checker and its block step, the loads,
// the XOR and the digits of one block.

// One block: checked, and unless it holds a fault, XORed and written out.
#define KESTRIN_FUSED_BLOCK(IN, VEC, CHECK, LOAD, XOR, HEX)                                        \
    CHECK(checker, IN);                                                                            \
    if (!NoError(checker.error))                                                                   \
        return k;                                                                                  \
    HEX(XOR(IN, LOAD(reinterpret_cast<const VEC*>(keystream + k))), hex + 2 * k)

#define KESTRIN_FUSED_PASS(NAME, TARGET, WIDTH, VEC, CHECKER, CHECK, ZERO, LOAD, LOAD_TAIL, XOR,   \
                           HEX)                                                                    \
    __attribute__((target(TARGET))) std::size_t NAME(const unsigned char* text,                    \
                                                     const unsigned char* keystream,               \
                                                     std::size_t length, char* hex) {              \
        CHECKER checker{ZERO(), ZERO(), ZERO()};                                                   \
        std::size_t k = 0;                                                                         \
        for (; length - k >= WIDTH; k += WIDTH) {                                                  \
            const VEC in = LOAD(reinterpret_cast<const VEC*>(text + k));                           \
            KESTRIN_FUSED_BLOCK(in, VEC, CHECK, LOAD, XOR, HEX);                                   \
        }                                                                                          \
        if (k != length) {                                                                         \
            const VEC in = LOAD_TAIL(text + k, length - k);                                        \
            KESTRIN_FUSED_BLOCK(in, VEC, CHECK, LOAD, XOR, HEX);                                   \
        }                                                                                          \
        CHECK(checker, ZERO());                                                                    \
        return NoError(checker.error) ? kWholeText : length;                                       \
    }

KESTRIN_FUSED_PASS(CheckXorHexSsse3, "ssse3", 16, __m128i, Utf8Checker, CheckBlock,
                   _mm_setzero_si128, _mm_loadu_si128, LoadTail16, _mm_xor_si128, Hex16)
KESTRIN_FUSED_PASS(CheckXorHexAvx2, "avx2", 32, __m256i, Utf8Checker256, CheckBlock256,
                   _mm256_setzero_si256, _mm256_loadu_si256, LoadTail32, _mm256_xor_si256, Hex32)

#undef KESTRIN_FUSED_PASS
#undef KESTRIN_FUSED_BLOCK

#endif // KESTRIN_X86_KERNELS

} // namespace

void WriteUpperHex(const unsigned char* bytes, std::size_t length, char* hex) {
#if KESTRIN_X86_KERNELS
    switch (ActiveKernels()) {
    case KernelSet::Avx2:
        return WriteHexAvx2(bytes, length, hex);
    case KernelSet::Ssse3:
        return WriteHexSsse3(bytes, length, hex);
    case KernelSet::Sse2:
    case KernelSet::Portable:
        break;
    }
#endif
    WriteHexPortable(bytes, length, hex);
}

void WriteUpperHexStreaming(const unsigned char* bytes, std::size_t length, char* hex) {
#if KESTRIN_X86_KERNELS
    if (ActiveKernels() == KernelSet::Avx2)
        return WriteHexStreamAvx2(bytes, length, hex);
#endif
    WriteUpperHex(bytes, length, hex);
}

void FinishStreamingStores() {
#if KESTRIN_X86_KERNELS
    _mm_sfence();
#endif
}

void XorToUpperHex(const unsigned char* bytes, const unsigned char* keystream, std::size_t length,
                   char* hex) {
#if KESTRIN_X86_KERNELS
    switch (ActiveKernels()) {
    case KernelSet::Avx2:
        return XorHexAvx2(bytes, keystream, length, hex);
    case KernelSet::Ssse3:
        return XorHexSsse3(bytes, keystream, length, hex);
    case KernelSet::Sse2:
    case KernelSet::Portable:
        break;
    }
#endif
    XorHexPortable(bytes, keystream, length, hex);
}

std::size_t CheckXorToUpperHex(const unsigned char* text, const unsigned char* keystream,
                               std::size_t length, char* hex) {
#if KESTRIN_X86_KERNELS
    const KernelSet set = ActiveKernels();
    if (set >= KernelSet::Ssse3) {
        const std::size_t block = set == KernelSet::Avx2
                                      ? CheckXorHexAvx2(text, keystream, length, hex)
                                      : CheckXorHexSsse3(text, keystream, length, hex);
        return block == kWholeText ? length : CheckedBoundary(text, block);
    }
#endif
    // The portable forms in two passes.
    const std::size_t wellFormed = WellFormedUtf8Prefix(text, length).wellFormed;
    XorHexPortable(text, keystream, wellFormed, hex);
    return wellFormed;
}

} // namespace kestrin
