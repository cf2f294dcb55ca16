// Taking text arguments from the host and handing text results back to it.
#pragma once

#include "../service/DorvWideText.h"

#include <string>

// Converts a host text argument (NUL-terminated UTF-8) to wide text.
// Throws std::invalid_argument for a null pointer and std::range_error
// ("bad conversion") for bytes that are not valid UTF-8.
DorvWideString TakeTextArgument(const char* text);

// Converts `wide` to UTF-8 and only then replaces the content of `buffer` with
// it, moving the bytes in; returns the buffer's first byte. On an exception
// the buffer keeps its previous text.
const char* HandOutText(std::string& buffer, const DorvWideString& wide);
