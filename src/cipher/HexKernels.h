// The cipher's byte kernels: uppercase hexadecimal digits, two per byte, high
// four bits first, plain or of bytes XORed with a keystream, and the fused pass
// that also checks the text as it reads it. Each has a portable form and two
// vector forms (SSSE3, AVX2), chosen by the library's one kernel dispatch.
#pragma once

#include <cstddef>

namespace kestrin {

// How far past its end the fused pass may read the keystream and write the
// digits (the result buffer's slack covers the digits).
constexpr std::size_t kFusedKeystreamSlack = 32;
constexpr std::size_t kFusedHexSlack = 64;

// Writes the 2 * `length` digits of `bytes` to `hex` (no terminator).
void WriteUpperHex(const unsigned char* bytes, std::size_t length, char* hex);

// As WriteUpperHex, with stores that bypass the caches where the processor
// has them, for results far larger than the caches. Call
// FinishStreamingStores before the digits are handed out.
void WriteUpperHexStreaming(const unsigned char* bytes, std::size_t length, char* hex);
void FinishStreamingStores();

// Writes the 2 * `length` digits of each byte of `bytes` XORed with the
// keystream byte at the same offset.
void XorToUpperHex(const unsigned char* bytes, const unsigned char* keystream, std::size_t length,
                   char* hex);

// In one pass: the check of `text` as IsWellFormedUtf8 does it, and the
// digits of its bytes XORed with `keystream`, as XorToUpperHex. The keystream
// must be readable kFusedKeystreamSlack bytes past `length`, and `hex`
// writable kFusedHexSlack bytes past 2 * `length`. Returns `length` for
// well-formed text; otherwise a character boundary at or before the first
// fault up to which the text is well-formed and its digits are written (the
// rest of `hex` holds nothing of use).
std::size_t CheckXorToUpperHex(const unsigned char* text, const unsigned char* keystream,
                               std::size_t length, char* hex);

} // namespace kestrin
