// Conversion between the host's UTF-8 bytes and the service's 16-bit wide text.
//
// Decoding accepts every sequence form of 1 to 6 bytes, over-long forms
// included, and refuses a stray continuation byte, a bad continuation byte, a
// value above 0x10FFFF and a sequence cut off by the end of the input. A value
// above 0xFFFF becomes a surrogate pair; encoded surrogates (ED A0 80 ..
// ED BF BF) become the single unit. No byte-order mark is consumed or written.
//
// Encoding writes a high surrogate followed by a low one as one 4-byte sequence
// and every other unit, a lone surrogate included, by itself. Decoding the
// encoder's output gives back the same units, for every input.
//
// The converter keeps no state between conversions, so it is safe on any thread.
#pragma once

#include "../service/DorvWideText.h"

#include <cstdint>
#include <string>

// Largest code value the decoder accepts.
constexpr std::uint32_t kMaxCodeValue = 0x10FFFF;

// Decodes the bytes [first, last). Throws std::range_error("bad conversion")
// when they are not valid UTF-8 by the rules above, and std::bad_alloc.
DorvWideString Utf8ToWide(const char* first, const char* last);

// Encodes the units [first, last); zero units become zero bytes. Never fails on
// content; throws std::bad_alloc or std::length_error only.
std::string WideToUtf8(const DorvWideChar* first, const DorvWideChar* last);
