// The RC4 stream cipher: the key schedule and the keystream generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin {

// The cipher's state: the permutation, held in 32-bit cells (the generator
// reads them faster than bytes), and the two indices.
struct RC4State {
    std::uint32_t permutation[256];
    std::uint32_t i = 0;
    std::uint32_t j = 0;
};

// Makes the state of `key` (`keyLength` > 0 bytes, repeated as the 256 steps
// need): the keystream starts at its first byte, with nothing dropped.
void RC4Schedule(const unsigned char* key, std::size_t keyLength, RC4State& state);

// XORs the next `length` keystream bytes of `state` into `input`, writing
// `output` (which may be `input`); `state` moves on by `length` bytes.
void RC4Crypt(RC4State& state, const unsigned char* input, std::size_t length,
              unsigned char* output);

} // namespace kestrin
