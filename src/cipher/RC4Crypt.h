// The RC4 stream cipher over a buffer of bytes.
#pragma once

#include <cstdint>

// Encrypts (or decrypts) `inputLength` bytes of `input` under `key` into
// `output`, which has room for at least `inputLength` bytes; the state is made
// fresh from the key on every call, so each call starts the keystream at its
// first byte. Returns -1 and writes `inputLength` to `*count` on success.
// Returns 0, touching neither `output` nor `*count`, when `input`, `key` or
// `output` is null or `keyLength` is 0.
std::int32_t RC4Crypt(const unsigned char* input, std::uint32_t inputLength,
                      const unsigned char* key, std::uint32_t keyLength, unsigned char* output,
                      std::uint32_t* count);

// The RC4 state: the permutation, held in 32-bit cells, which the generator
// reads faster than bytes.
struct RC4State {
    std::uint32_t permutation[256];
};

// Makes the state of `key` (`keyLength` > 0 bytes) in `state`.
void RC4Schedule(const unsigned char* key, std::uint32_t keyLength, RC4State& state);

// Encrypts `length` bytes of `input` into `output` with the keystream of
// `state` from its first byte on, as a fresh schedule gives it; `state` is
// used up. `output` may be `input` itself.
void RC4Apply(RC4State& state, const unsigned char* input, std::uint32_t length,
              unsigned char* output);
