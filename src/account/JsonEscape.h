// Writing a wide text as the content of a JSON string.
#pragma once

#include "../service/DorvWideText.h"

// Appends `text` to `out`, escaped so that the result, once encoded as UTF-8,
// is a valid JSON string body: quotation mark and reverse solidus by a reverse
// solidus, U+0000..U+001F as \b \f \n \r \t or \u00xx, a surrogate unit that
// is not part of a pair as \uxxxx. Every other unit goes in unchanged.
void AppendJsonEscaped(DorvWideString& out, const DorvWideString& text);
