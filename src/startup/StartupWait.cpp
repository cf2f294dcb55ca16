/*
 * Polls start-up through caller-supplied functions until it is over or given up.
 */
#include "StartupWait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

StartupOutcome WaitWhileStartingUp(StartupQuestion isStartingUp, StartupPause pause,
                                   const StartupWatch& watch) {
    const auto deadline = watch.now() + watch.limit;
    while (isStartingUp()) {
        // Reached only after a true answer; once start-up is over, even an ended agent yields
        // AgentUp.
        if (watch.agentEnded())
            return StartupOutcome::AgentEnded;
        // With a 30 s limit and 10 ms pause, a check at 29.995 s still pauses, so giving up comes
        // near 30.005 s.
        if (watch.now() >= deadline)
            return StartupOutcome::TimedOut;
        pause();
    }
    return StartupOutcome::AgentUp;
}

void SleepStartupPollInterval() {
#if defined(_WIN32)
    Sleep(10);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}

std::chrono::steady_clock::time_point StartupClockNow() {
    return std::chrono::steady_clock::now();
}
