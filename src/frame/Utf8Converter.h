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

#include "service/DorvWideText.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin {

// Largest code value the decoder accepts.
constexpr std::uint32_t kMaxCodeValue = 0x10FFFF;

// Decodes the bytes [first, last). Throws std::range_error("bad conversion")
// when they are not valid UTF-8 by the rules above, and std::bad_alloc.
DorvWideString Utf8ToWide(const char* first, const char* last);

// Encodes the units [first, last); zero units become zero bytes. Never fails on
// content; throws std::bad_alloc or std::length_error only.
std::string WideToUtf8(const DorvWideChar* first, const DorvWideChar* last);

// Writes, a piece at a time, the UTF-8 that the service's Qt makes of a host
// text's wide form: the text decoded by the rules above, up to its first zero
// unit, with a high surrogate followed by a low one as one 4-byte sequence and
// every other surrogate as '?'. It never makes the wide text: well-formed runs
// are copied as they are, and only the rest is rewritten a character at a
// time. The result is never longer than the text.
class QtFormUtf8Writer {
  public:
    // The smallest room a call of Write takes.
    static constexpr std::size_t kMinRoom = 8;

    QtFormUtf8Writer(const unsigned char* text, std::size_t length)
        : in_(text), end_(text + length), runEnd_(text), checkedEnd_(text) {}

    // Writes the next bytes to `out`, at most `room` (at least kMinRoom), and
    // returns how many; 0 once the whole text is read (after the first zero
    // unit the rest is only checked). Throws std::range_error("bad
    // conversion") for bytes that do not decode, wherever they are.
    std::size_t Write(unsigned char* out, std::size_t room);

  private:
    void Put(DorvWideChar unit, unsigned char*& out);

    // runEnd_ and checkedEnd_ are set together but kept apart: side by side,
    // the compiler would set them with one wide load of two fresh stores,
    // which waits for the stores to land.
    const unsigned char* in_;
    const unsigned char* const end_;
    const unsigned char* runEnd_;     // the well-formed run that starts at in_
    DorvWideChar pendingHigh_ = 0;    // a high surrogate waiting for its partner
    bool ended_ = false;              // a zero unit was read
    const unsigned char* checkedEnd_; // where the next scan for a run starts
};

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

} // namespace kestrin
