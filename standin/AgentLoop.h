// The agent's event loop: a QCoreApplication run on the thread that starts
// it, a way to hand work to that thread, and the wind-down at process exit.
#pragma once

#include <cstdint>
#include <functional>

namespace dorv_standin {

// Runs the application's event loop on the calling thread until it quits.
// Start-up counts as done `startupMs` after the loop began running. Only the
// first call runs a loop; none runs once the process has begun to exit.
void RunAgentLoop(std::int32_t startupMs);

// True until the loop has run for its start-up time, then false for good.
bool AgentStartingUp();

// Queues `task` to run on the agent thread; false when no application runs.
bool PostToAgent(std::function<void()> task);

} // namespace dorv_standin
