// The text boundary: taking text arguments from the host, handing text results
// back to it through the library's result buffers, and the constant results
// of a failed export.
#pragma once

#include "../service/DorvWideText.h"

#include <string>

// The library-owned buffers that text results point into, one per export.
// Each lives for as long as the library is loaded and is written by its one
// export only, so a call of one export never changes another export's text.
extern std::string g_strUserMemberID;
extern std::string g_strMachineId;
extern std::string g_strMemberInfo;
extern std::string g_strEncryptedString;

// Constant results of a failed export. None of them is a result buffer, so a
// failure never changes a text handed out earlier.
// An empty text, returned by the identifier and cipher exports on failure.
extern const char kEmptyTextResult[1];
// The member information document for a failure of any kind.
extern const char kGeneralErrorDocument[];

// Converts a host text argument (NUL-terminated UTF-8) to wide text.
// Throws std::invalid_argument for a null pointer and std::range_error
// ("bad conversion") for bytes that are not valid UTF-8.
DorvWideString TakeTextArgument(const char* text);

// Converts `wide` to UTF-8 and only then replaces the content of `buffer` with
// it, moving the bytes in; returns the buffer's first byte. On an exception
// the buffer keeps its previous text.
const char* HandOutText(std::string& buffer, const DorvWideString& wide);
