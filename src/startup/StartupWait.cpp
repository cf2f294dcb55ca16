#include "StartupWait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

void WaitWhileStartingUp(StartupQuestion isStartingUp, StartupPause pause) {
    while (isStartingUp())
        pause();
}

void SleepStartupPollInterval() {
#if defined(_WIN32)
    Sleep(10);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}
