// Writing a wide text as the content of a JSON string.
#pragma once

#include "service/DorvWideText.h"

#include <cstddef>

namespace kestrin {

// The escaped form of `text`, so that the result, once encoded as UTF-8, is a
// valid JSON string body: quotation mark and reverse solidus by a reverse
// solidus, U+0000..U+001F as \b \f \n \r \t or \u00xx, a surrogate unit that
// is not part of a pair as \uxxxx. Every other unit goes in unchanged.

// How many units the escaped form of `text` has, and a bound for it that
// costs nothing to find (every unit escaped as \uxxxx).
std::size_t JsonEscapedLength(const DorvWideString& text);
std::size_t JsonEscapedLengthAtMost(const DorvWideString& text);

// Writes the escaped form of `text` at `out`, which has room for
// JsonEscapedLength(text) units; returns the end of what was written.
DorvWideChar* WriteJsonEscaped(DorvWideChar* out, const DorvWideString& text);

// Appends the escaped form of `text` to `out`.
void AppendJsonEscaped(DorvWideString& out, const DorvWideString& text);

} // namespace kestrin
