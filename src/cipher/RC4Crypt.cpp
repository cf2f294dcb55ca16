#include "cipher/RC4Crypt.h"

#include <cstring>

namespace kestrin {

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

// One round: sixteen steps with i = base .. base + 15 (base a multiple of 16,
// so no step wraps), the keystream bytes in order in two little-endian words.
// `a` holds S[base] on entry and the next round's first S[i] on return.
//
// In every step the next S[i] is loaded before this step's stores, so that
// the load never waits for them; when this step's j is that next i, the value
// is the one just stored there instead. That case is rare (1 in 256) and kept
// a branch, which the processor predicts, rather than a conditional move,
// which would put the comparison on the chain of j from step to step.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) &&                            \
    !defined(KESTRIN_RC4_PORTABLE_ROUND)

// Written in plain x86-64 instructions: compilers otherwise spend two more
// instructions a byte on zero-extending the byte-wide sums that index the
// table, which byte additions into registers known to hold zeros above do
// not need. Each step: S[i+1] ahead; j += a; b = S[j]; S[j] = a; S[i] = b;
// the fix-up when j == i + 1; then S[(a + b) & 0xFF] rotated into its word.
#define KESTRIN_RC4_ROTATE(w) "rorq $8, %[" w "]\n\t"
#define KESTRIN_RC4_STEP(c, next, A, NA, W, BEFORE, AFTER)                                         \
    "movl " #next "*4(%[run]), %k[" NA "]\n\t"                                                     \
    "addb %b[" A "], %b[j]\n\t"                                                                    \
    "movl (%[s],%[j],4), %k[b]\n\t"                                                                \
    "movl %k[" A "], (%[s],%[j],4)\n\t"                                                            \
    "movl %k[b], " #c "*4(%[run])\n\t"                                                             \
    "cmpb %b[e], %b[j]\n\t"                                                                        \
    "jne 1f\n\t"                                                                                   \
    "movl %k[" A "], %k[" NA "]\n"                                                                 \
    "1:\n\t"                                                                                       \
    "incb %b[e]\n\t"                                                                               \
    "addb %b[" A "], %b[b]\n\t" BEFORE "movb (%[s],%[b],4), %b[" W "]\n\t" AFTER

// Six steps from an odd one, each rotating the word before its byte goes in.
#define KESTRIN_RC4_SIX_STEPS(c1, c2, c3, c4, c5, c6, c7, W)                                       \
    KESTRIN_RC4_STEP(c1, c2, "a1", "a0", W, KESTRIN_RC4_ROTATE(W), "")                             \
    KESTRIN_RC4_STEP(c2, c3, "a0", "a1", W, KESTRIN_RC4_ROTATE(W), "")                             \
    KESTRIN_RC4_STEP(c3, c4, "a1", "a0", W, KESTRIN_RC4_ROTATE(W), "")                             \
    KESTRIN_RC4_STEP(c4, c5, "a0", "a1", W, KESTRIN_RC4_ROTATE(W), "")                             \
    KESTRIN_RC4_STEP(c5, c6, "a1", "a0", W, KESTRIN_RC4_ROTATE(W), "")                             \
    KESTRIN_RC4_STEP(c6, c7, "a0", "a1", W, KESTRIN_RC4_ROTATE(W), "")

void RC4Round(std::uint32_t* s, std::uint32_t base, std::uint64_t& j, std::uint64_t& a,
              std::uint64_t (&words)[2]) {
    std::uint32_t* const run = s + base;
    // The first S[i] of the next round, loaded ahead in this round's last step.
    std::uint32_t* const nextRun = s + ((base + 16) & 0xFF);
    // `j` and `a` are zero above their low byte, which byte additions keep,
    // so they index the table as they are.
    std::uint64_t a1;
    std::uint64_t b;
    std::uint64_t next = base + 1; // the next i, as a byte
    std::uint64_t w0;
    std::uint64_t w1;
    // clang-format off
    __asm__(
        KESTRIN_RC4_STEP(0, 1, "a0", "a1", "w0", "", "")
        KESTRIN_RC4_SIX_STEPS(1, 2, 3, 4, 5, 6, 7, "w0")
        KESTRIN_RC4_STEP(7, 8, "a1", "a0", "w0", KESTRIN_RC4_ROTATE("w0"), KESTRIN_RC4_ROTATE("w0"))
        KESTRIN_RC4_STEP(8, 9, "a0", "a1", "w1", "", "")
        KESTRIN_RC4_SIX_STEPS(9, 10, 11, 12, 13, 14, 15, "w1")
        // The last step's next S[i] is the next round's first; `e` has
        // wrapped to that i with the byte it lives in.
        "movl (%[nextRun]), %k[a0]\n\t"
        "addb %b[a1], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[b]\n\t"
        "movl %k[a1], (%[s],%[j],4)\n\t"
        "movl %k[b], 15*4(%[run])\n\t"
        "cmpb %b[e], %b[j]\n\t"
        "jne 1f\n\t"
        "movl %k[a1], %k[a0]\n"
        "1:\n\t"
        "addb %b[a1], %b[b]\n\t"
        KESTRIN_RC4_ROTATE("w1")
        "movb (%[s],%[b],4), %b[w1]\n\t"
        KESTRIN_RC4_ROTATE("w1")
        : [j] "+r"(j), [a0] "+r"(a), [a1] "=&r"(a1), [b] "=&r"(b), [e] "+r"(next),
          [w0] "=&r"(w0), [w1] "=&r"(w1)
        : [s] "r"(s), [run] "r"(run), [nextRun] "r"(nextRun)
        : "memory", "cc");
    // clang-format on
    words[0] = w0;
    words[1] = w1;
}

#undef KESTRIN_RC4_SIX_STEPS
#undef KESTRIN_RC4_STEP
#undef KESTRIN_RC4_ROTATE

#else

void RC4Round(std::uint32_t* s, std::uint32_t base, std::uint64_t& j, std::uint64_t& a,
              std::uint64_t (&words)[2]) {
    std::uint32_t* const run = s + base;
    words[0] = 0;
    words[1] = 0;
    for (std::uint32_t c = 0; c < 16; ++c) {
        const std::uint32_t nextI = (base + c + 1) & 0xFF;
        j = (j + a) & 0xFF;
        std::uint64_t nextA = s[nextI];
        const std::uint32_t b = s[j];
        s[j] = static_cast<std::uint32_t>(a);
        run[c] = b;
        if (j == nextI)
            nextA = a;
        words[c >> 3] |= std::uint64_t{s[(a + b) & 0xFF]} << (8 * (c & 7));
        a = nextA;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    words[0] = __builtin_bswap64(words[0]);
    words[1] = __builtin_bswap64(words[1]);
#endif
}

#endif

} // namespace

void RC4Crypt(RC4State& state, const unsigned char* input, std::size_t length,
              unsigned char* output) {
    std::uint32_t* const s = state.permutation;
    std::uint32_t i = state.i;
    std::uint32_t j = state.j;
    std::size_t k = 0;
    // Single steps until the next sixteen values of i lie in one aligned run
    // of the table, which a round then addresses at fixed offsets.
    while (k < length && ((i + 1) & 15) != 0) {
        output[k] = static_cast<unsigned char>(input[k] ^ NextByte(s, i, j));
        ++k;
    }
    // j and the round's first S[i] stay in full registers from round to
    // round; both are below 256.
    std::uint64_t roundJ = j;
    std::uint64_t a = s[(i + 1) & 0xFF];
    for (; length - k >= 16; k += 16) {
        std::uint64_t words[2];
        RC4Round(s, (i + 1) & 0xFF, roundJ, a, words);
        i = (i + 16) & 0xFF;
        std::uint64_t text[2];
        std::memcpy(text, input + k, sizeof text);
        text[0] ^= words[0];
        text[1] ^= words[1];
        std::memcpy(output + k, text, sizeof text);
    }
    j = static_cast<std::uint32_t>(roundJ);
    for (; k < length; ++k)
        output[k] = static_cast<unsigned char>(input[k] ^ NextByte(s, i, j));
    state.i = i;
    state.j = j;
}

} // namespace kestrin
