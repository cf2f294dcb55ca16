#include "RC4Crypt.h"

#include <cstring>

void RC4Schedule(const unsigned char* key, std::uint32_t keyLength, RC4State& state) {
    std::uint32_t* const s = state.permutation;
    for (std::uint32_t i = 0; i < 256; ++i)
        s[i] = i;
    std::uint32_t j = 0;
    std::uint32_t k = 0; // i % keyLength, without a division per step
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t si = s[i];
        j = (j + si + key[k]) & 0xFF;
        s[i] = s[j];
        s[j] = si;
        if (++k == keyLength)
            k = 0;
    }
}

void RC4Apply(RC4State& state, const unsigned char* input, std::uint32_t length,
              unsigned char* output) {
    std::uint32_t* const s = state.permutation;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    const auto next = [s, &x, &y]() -> std::uint32_t {
        x = (x + 1) & 0xFF;
        const std::uint32_t a = s[x];
        y = (y + a) & 0xFF;
        const std::uint32_t b = s[y];
        s[x] = b;
        s[y] = a;
        return s[(a + b) & 0xFF];
    };
    std::uint32_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || defined(_M_X64)
    // Eight keystream bytes make one little-endian word, so the text is read
    // and written a word at a time.
    for (; length - k >= 8; k += 8) {
        std::uint64_t stream = next();
        stream |= std::uint64_t{next()} << 8;
        stream |= std::uint64_t{next()} << 16;
        stream |= std::uint64_t{next()} << 24;
        stream |= std::uint64_t{next()} << 32;
        stream |= std::uint64_t{next()} << 40;
        stream |= std::uint64_t{next()} << 48;
        stream |= std::uint64_t{next()} << 56;
        std::uint64_t word;
        std::memcpy(&word, input + k, sizeof word);
        word ^= stream;
        std::memcpy(output + k, &word, sizeof word);
    }
#endif
    for (; k < length; ++k)
        output[k] = static_cast<unsigned char>(input[k] ^ next());
}

std::int32_t RC4Crypt(const unsigned char* input, std::uint32_t inputLength,
                      const unsigned char* key, std::uint32_t keyLength, unsigned char* output,
                      std::uint32_t* count) {
    // A zero-length key would leave the schedule without bytes to repeat.
    if (input == nullptr || key == nullptr || output == nullptr || keyLength == 0)
        return 0;
    RC4State state;
    RC4Schedule(key, keyLength, state);
    RC4Apply(state, input, inputLength, output);
    *count = inputLength;
    return -1;
}
