// The member information document: the logged-in member's profile under the
// status "Success", or a status word alone that says why there is none.
#pragma once

#include "service/DorvMemberWebService.h"

namespace kestrin {

// The status word for a result code of GetMemberLoginInfo other than success.
// Codes with no status of their own give "GeneralError".
const char* StatusWordForResult(std::int32_t result);

// The document for a finished query: `loggedIn` is the answer of IsMemberLogIn,
// `result` and `info` those of GetMemberLoginInfo (ignored when not logged in).
DorvWideString RenderMemberInfoDocument(bool loggedIn, std::int32_t result,
                                        const _CMemberLoginInfo& info);

// Asks `service` who is logged in and builds the document as wide text.
DorvWideString BuildMemberInfoJson(CDorvMemberWebService& service);

} // namespace kestrin
