// Start-up of the service: the application agent on a thread of its own, then
// the one service object, created on the calling thread.
#pragma once

#include "../service/DorvWideText.h"

// Starts the agent (at most once in the process), waits until its start-up is
// over, constructs the service object with `application` and publishes it.
// Returns true; a call once the service exists returns true and does nothing.
// Returns false, publishing nothing, when the agent's Start has returned (the
// agent is not started again, so every later call returns false too) or when
// start-up is not over within kStartupLimit (a later call waits again for the
// same agent).
// Failures are thrown: std::system_error when the agent thread cannot be
// started, or whatever the service constructor raises (the agent then keeps
// running and a later call waits for it and tries the construction again).
bool StartMemberService(DorvWideString application);

// True once the service object has been published.
bool IsMemberServiceStarted();
