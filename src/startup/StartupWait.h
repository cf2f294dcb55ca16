// The start-up poll: ask, and while the answer is true sleep and ask again.
// n answers of true cost n sleeps and n + 1 questions. The wait gives up when
// the agent has ended (its start-up can then never finish) or when start-up
// is not over within the limit, so Initial never blocks a host for good.
#pragma once

#include <chrono>

using StartupQuestion = bool (*)();
using StartupPause = void (*)();
using StartupClock = std::chrono::steady_clock::time_point (*)();

// How long one Initial waits for the agent's start-up at most.
inline constexpr std::chrono::seconds kStartupLimit{30};

// What the wait gives up on, and how it tells time.
struct StartupWatch {
    bool (*agentEnded)(); // true once the agent's Start has returned
    StartupClock now;
    std::chrono::steady_clock::duration limit;
};

enum class StartupOutcome {
    AgentUp,    // start-up is over
    AgentEnded, // the agent returned before its start-up was over
    TimedOut,   // start-up still under way when the limit was reached
};

// Asks at once; after each true answer, gives up if the agent has ended or
// the limit (counted from the first question) has passed, else pauses.
StartupOutcome WaitWhileStartingUp(StartupQuestion isStartingUp, StartupPause pause,
                                   const StartupWatch& watch);

// Sleeps the calling thread for the poll interval of 10 milliseconds.
void SleepStartupPollInterval();

// The process's monotonic clock.
std::chrono::steady_clock::time_point StartupClockNow();
