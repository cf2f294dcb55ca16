// Start-up of the service: the application agent on a thread of its own, then
// the one service object, created on the calling thread and published in the
// process-wide handle that the other exports go through.
#pragma once

#include "service/DorvMemberWebService.h"

#include <chrono>

namespace kestrin {

// The service object, for the exports that need it.
// Throws std::logic_error when Initial has not completed.
CDorvMemberWebService& RequireMemberService();

// How long one Initial waits at most, counted from its own start, however
// many threads call it at once.
inline constexpr std::chrono::seconds kStartupLimit{30};

// Starts the agent (at most once in the process), then asks the agent whether
// its start-up is under way at once and again every 10 ms while it is, so n
// answers of true cost n sleeps and n + 1 questions (the last sleep cut short
// so that the last question comes just before `deadline`). Then constructs
// the service object with `application` and publishes it; returns true. A
// call once the service exists returns true and does nothing. Calls at once
// start one agent and one service; each waits for them up to its own
// deadline. Returns false, publishing nothing, when the agent's Start has
// returned (the agent is not started again, so every later call returns
// false too) or when start-up is not seen over before `deadline`, which
// Initial sets kStartupLimit after its own start (a later call waits again
// for the same agent): a host is never blocked for good.
// Failures are thrown: std::system_error when the agent thread cannot be
// started, std::runtime_error when the library cannot pin itself, or whatever
// the service constructor raises (the agent then keeps running and a later
// call waits for it and tries the construction again).
bool StartMemberService(DorvWideString application, std::chrono::steady_clock::time_point deadline);

} // namespace kestrin
