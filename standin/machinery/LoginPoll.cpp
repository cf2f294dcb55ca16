#include "LoginPoll.h"

#include "AgentLoop.h"
#include "LiveServices.h"
#include "StandInState.h"

#include <utility>

namespace dorv_standin {

namespace {

void Report(CDorvMemberWebService* service, std::uint64_t serial) {
    StandInState& state = StandInState::Get();
    const std::int32_t result = state.scenario().loginPollResult;
    // The state changes first, so a host asking from inside the callback
    // already sees the member logged in.
    if (result == eWSResult_Success)
        state.SetLoggedIn(true);
    if (PFN_LoginResultCallback callback = LiveLoginCallback(service, serial))
        callback(result);
}

} // namespace

void StartLoginPoll(CDorvMemberWebService* service, DorvWideString loginText) {
    const std::uint64_t serial = SerialOf(service);
    const int delayMs = StandInState::Get().scenario().loginPollMs;
    // The poll holds its own copy of the text for as long as it runs.
    PostToAgent(delayMs,
                [service, serial, text = std::move(loginText)] { Report(service, serial); });
}

} // namespace dorv_standin
