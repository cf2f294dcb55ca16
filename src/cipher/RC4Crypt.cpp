#include "RC4Crypt.h"

#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define KESTRIN_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
// An empty statement the compiler may not merge into a conditional move: the
// rare case stays a branch, which the processor predicts, instead of a data
// dependency on the index chain.
#define KESTRIN_KEEP_BRANCH() __asm__ volatile("")
#else
#define KESTRIN_RARELY(condition) (condition)
#define KESTRIN_KEEP_BRANCH()
#endif

void RC4Schedule(const unsigned char* key, std::size_t keyLength, RC4State& state) {
    std::uint32_t* const s = state.permutation;
    for (std::uint32_t i = 0; i < 256; ++i)
        s[i] = i;
    std::uint32_t j = 0;
    std::size_t k = 0; // i % keyLength, without a division per step
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t si = s[i];
        j = (j + si + key[k]) & 0xFF;
        s[i] = s[j];
        s[j] = si;
        if (++k == keyLength)
            k = 0;
    }
    state.i = 0;
    state.j = 0;
}

namespace {

std::uint32_t NextByte(std::uint32_t* s, std::uint32_t& i, std::uint32_t& j) {
    i = (i + 1) & 0xFF;
    const std::uint32_t a = s[i];
    j = (j + a) & 0xFF;
    const std::uint32_t b = s[j];
    s[i] = b;
    s[j] = a;
    return s[(a + b) & 0xFF];
}

} // namespace

void RC4Crypt(RC4State& state, const unsigned char* input, std::size_t length,
              unsigned char* output) {
    std::uint32_t* const s = state.permutation;
    std::uint32_t i = state.i;
    std::uint32_t j = state.j;
    std::size_t k = 0;
    // Single steps until the next sixteen values of i lie in one aligned run
    // of the table, which the unrolled loop then addresses at fixed offsets.
    while (k < length && ((i + 1) & 15) != 0) {
        output[k] = static_cast<unsigned char>(input[k] ^ NextByte(s, i, j));
        ++k;
    }
    // Sixteen steps a round. The next S[i] is loaded before this step's
    // stores, so the load never waits on them; when this step's j is that
    // next i, the value is the one just stored there. The keystream bytes are
    // merged into two words and XORed into the text eight bytes at a time.
    for (; length - k >= 16; k += 16) {
        const std::uint32_t base = (i + 1) & 0xFF;
        std::uint32_t* const run = s + base;
        std::uint64_t words[2] = {0, 0};
        std::uint32_t a = run[0];
        // Written out sixteen times, so that every offset is a constant.
#define KESTRIN_RC4_STEP(c)                                                                        \
    {                                                                                              \
        j = (j + a) & 0xFF;                                                                        \
        std::uint32_t nextA = run[(c) + 1];                                                        \
        const std::uint32_t b = s[j];                                                              \
        s[j] = a;                                                                                  \
        run[c] = b;                                                                                \
        if (KESTRIN_RARELY(j == base + (c) + 1)) {                                                 \
            nextA = a;                                                                             \
            KESTRIN_KEEP_BRANCH();                                                                 \
        }                                                                                          \
        words[(c) >> 3] |= std::uint64_t{s[(a + b) & 0xFF]} << (8 * ((c)&7));                      \
        a = nextA;                                                                                 \
    }
        KESTRIN_RC4_STEP(0)
        KESTRIN_RC4_STEP(1) KESTRIN_RC4_STEP(2) KESTRIN_RC4_STEP(3) KESTRIN_RC4_STEP(4)
            KESTRIN_RC4_STEP(5) KESTRIN_RC4_STEP(6) KESTRIN_RC4_STEP(7) KESTRIN_RC4_STEP(8)
                KESTRIN_RC4_STEP(9) KESTRIN_RC4_STEP(10) KESTRIN_RC4_STEP(11) KESTRIN_RC4_STEP(12)
                    KESTRIN_RC4_STEP(13) KESTRIN_RC4_STEP(14)
#undef KESTRIN_RC4_STEP
            // The last step has no next S[i] inside the run.
            j = (j + a) & 0xFF;
        const std::uint32_t b = s[j];
        s[j] = a;
        run[15] = b;
        words[1] |= std::uint64_t{s[(a + b) & 0xFF]} << 56;
        i = (base + 15) & 0xFF;

        std::uint64_t text[2];
        std::memcpy(text, input + k, sizeof text);
        // The keystream words are little-endian: byte c of the round is bits 8c.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        words[0] = __builtin_bswap64(words[0]);
        words[1] = __builtin_bswap64(words[1]);
#endif
        text[0] ^= words[0];
        text[1] ^= words[1];
        std::memcpy(output + k, text, sizeof text);
    }
    for (; k < length; ++k)
        output[k] = static_cast<unsigned char>(input[k] ^ NextByte(s, i, j));
    state.i = i;
    state.j = j;
}
