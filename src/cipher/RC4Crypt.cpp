#include "RC4Crypt.h"

#include <utility>

std::int32_t RC4Crypt(const unsigned char* input, std::uint32_t inputLength,
                      const unsigned char* key, std::uint32_t keyLength, unsigned char* output,
                      std::uint32_t* count) {
    // A zero-length key would leave the schedule without bytes to repeat.
    if (input == nullptr || key == nullptr || output == nullptr || keyLength == 0)
        return 0;

    unsigned char state[256];
    for (unsigned i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % keyLength]) & 0xFF;
        std::swap(state[i], state[j]);
    }

    unsigned x = 0;
    unsigned y = 0;
    for (std::uint32_t k = 0; k < inputLength; ++k) {
        x = (x + 1) & 0xFF;
        y = (y + state[x]) & 0xFF;
        std::swap(state[x], state[y]);
        output[k] = static_cast<unsigned char>(input[k] ^ state[(state[x] + state[y]) & 0xFF]);
    }

    *count = inputLength;
    return -1;
}
