// The strict UTF-8 check: a portable form and two vector forms (SSSE3, AVX2),
// the widest the processor has chosen at run time.
#pragma once

#include <cstddef>

namespace kestrin {

// True when [text, text + length) is well-formed UTF-8: shortest forms only,
// no encoded surrogates, nothing above U+10FFFF, no sequence cut off.
bool IsWellFormedUtf8(const unsigned char* text, std::size_t length);

// For a check a block at a time that passed every byte before offset `block`:
// the last character boundary at or before it up to which the text is
// well-formed (a sequence that starts just before it may be cut off there).
std::size_t CheckedBoundary(const unsigned char* text, std::size_t block);

// Where a text stops being well-formed: [text, text + wellFormed) is
// well-formed and ends between two characters, and the character there is
// not; `checked` is one past its start (both are the length for a text that is
// well-formed throughout).
struct Utf8Prefix {
    std::size_t wellFormed;
    std::size_t checked;
};

// The well-formed start of [text, text + length): a vector block at a time up
// to the block with the fault, then a character at a time.
Utf8Prefix WellFormedUtf8Prefix(const unsigned char* text, std::size_t length);

} // namespace kestrin
