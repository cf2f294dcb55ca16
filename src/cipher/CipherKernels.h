// The two byte kernels of the text cipher, each with a portable form and two
// vector forms (SSSE3, AVX2) of which the best the processor has is chosen at
// run time: the well-formed UTF-8 check and the uppercase hexadecimal
// rendering.
#pragma once

#include <cstddef>

// True when [text, text + length) is well-formed UTF-8: shortest forms only,
// no encoded surrogates, nothing above U+10FFFF, no sequence cut off.
bool IsWellFormedUtf8(const unsigned char* text, std::size_t length);

// Writes the two uppercase digits of each of `length` bytes, high four bits
// first, to `hex` (2 * `length` bytes; no terminator).
void WriteUpperHex(const unsigned char* bytes, std::size_t length, char* hex);

// Which forms the two kernels use, from the plainest to the widest.
enum class CipherKernelSet { Portable, Ssse3, Avx2 };

// The forms in use: the best the processor has, up to the limit below.
CipherKernelSet ActiveCipherKernels();

// Makes the kernels use no form wider than `widest` (Portable: the portable
// forms), so that tests run every form on every machine; Avx2 lifts the limit.
void LimitCipherKernels(CipherKernelSet widest);
