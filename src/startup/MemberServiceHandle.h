// The process-wide handle to the one member web service object. Null until
// Initial has completed; once set it is never reset and the object it points
// to lives for the rest of the process.
#pragma once

#include "../service/DorvMemberWebService.h"

#include <atomic>

extern std::atomic<CDorvMemberWebService*> g_pMemberService;

// The service object, for the exports that need it.
// Throws std::logic_error when Initial has not completed.
CDorvMemberWebService& RequireMemberService();
