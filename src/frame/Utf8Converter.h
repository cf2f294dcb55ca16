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

#include <cstddef>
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

// Makes WideToUtf8 use its portable form (true) or its vector form where the
// processor has SSSE3 (false), so that tests run both on every machine.
void ForcePortableUtf8Encoder(bool portable);

// Makes a string of `size` characters that `write(data)` fills in, without
// filling it with zeros first; `write` returns how many it wrote (at most
// `size`), and the string is cut to that.
template <typename String, typename Write>
String MakeStringForOverwrite(std::size_t size, Write&& write) {
    String out;
#if defined(__cpp_lib_string_resize_and_overwrite)
    // libstdc++ 12 hands the callback the capacity it allocated, which can be
    // more than `size`: the count is always the writer's own.
    out.resize_and_overwrite(size, [&](typename String::value_type* data, std::size_t) {
        return static_cast<std::size_t>(write(data));
    });
#else
    out.resize(size);
    out.resize(static_cast<std::size_t>(write(&out[0])));
#endif
    return out;
}
