// Constant results that the exports return when their work fails. None of them
// is a result buffer, so a failure never changes a text handed out earlier.
#pragma once

// An empty text, returned by the identifier and cipher exports on failure.
extern const char kEmptyTextResult[1];

// The member information document for a failure of any kind.
extern const char kGeneralErrorDocument[];
