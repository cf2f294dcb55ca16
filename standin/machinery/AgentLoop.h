// The agent's event loop, run on the thread that starts it: in the host's
// application where the host has made one, else in a QCoreApplication of
// its own; a way to hand work to that thread; the wind-down at process exit.
#pragma once

#include <cstdint>
#include <functional>

namespace dorv_standin {

// Runs the agent's event loop on the calling thread until the process exits
// or the host's application is destroyed. Start-up counts as done
// `startupMs` after the loop began running. Only the first call runs a loop;
// none runs once the process has begun to exit.
void RunAgentLoop(std::int32_t startupMs);

// True until the loop has run for its start-up time, then false for good.
bool AgentStartingUp();

// Runs `task` on the agent thread `delayMs` from now; false when no loop runs.
bool PostToAgent(std::int32_t delayMs, std::function<void()> task);

} // namespace dorv_standin
