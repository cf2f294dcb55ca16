// The two byte kernels of the text cipher, each with a portable form and a
// vector form that is chosen at run time when the processor has SSSE3: the
// well-formed UTF-8 check and the uppercase hexadecimal rendering.
#pragma once

#include <cstddef>

// True when [text, text + length) is well-formed UTF-8: shortest forms only,
// no encoded surrogates, nothing above U+10FFFF, no sequence cut off.
bool IsWellFormedUtf8(const unsigned char* text, std::size_t length);

// Writes the two uppercase digits of each of `length` bytes, high four bits
// first, to `hex` (2 * `length` bytes; no terminator).
void WriteUpperHex(const unsigned char* bytes, std::size_t length, char* hex);

// Which forms the two kernels use.
enum class CipherKernelSet { Portable, Ssse3 };

// The forms in use: SSSE3 when the processor has it, unless forced portable.
CipherKernelSet ActiveCipherKernels();

// Makes the kernels use their portable forms (true) or the best the processor
// has (false), so that tests run every form on every machine.
void ForcePortableCipherKernels(bool portable);
