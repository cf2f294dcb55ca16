// The strict UTF-8 check: a portable form and two vector forms (SSSE3, AVX2),
// the widest the processor has chosen at run time.
#pragma once

#include <cstddef>

namespace kestrin {

// True when [text, text + length) is well-formed UTF-8: shortest forms only,
// no encoded surrogates, nothing above U+10FFFF, no sequence cut off.
bool IsWellFormedUtf8(const unsigned char* text, std::size_t length);

// Where a text stops being well-formed: [text, text + wellFormed) is
// well-formed and ends between two characters, and the first fault starts
// before `checked`, which is past `wellFormed` unless both are the length.
struct Utf8Prefix {
    std::size_t wellFormed;
    std::size_t checked;
};

// The well-formed start of [text, text + length): with AVX2 a block of 32
// bytes at a time (the fault lies in the block that ends at `checked`), else a
// character at a time (`checked` is one past the start of the faulty one).
Utf8Prefix WellFormedUtf8Prefix(const unsigned char* text, std::size_t length);

} // namespace kestrin
