// An asynchronous login poll: reports on the agent thread through the service
// object's login-result slot.
#pragma once

#include "DorvMemberWebService.h"

#include <string>

namespace dorv_standin {

// After the scenario's login_poll_ms, on the agent thread: applies the poll's
// result to the login state, then calls the object's slot with it. Without a
// running application the poll cannot report and nothing happens.
void StartLoginPoll(CDorvMemberWebService* service, DorvWideString loginText);

} // namespace dorv_standin
