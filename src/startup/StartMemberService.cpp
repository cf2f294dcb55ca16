#include "StartMemberService.h"

#include "LibraryPin.h"
#include "MemberServiceHandle.h"
#include "StartupWait.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Serialises start-up; guards s_bAgentStarted.
std::mutex s_startupMutex;
bool s_bAgentStarted = false;
// Set by the agent thread once Start has returned: the application it ran is
// gone (or never came up, as when the process is already exiting), so no
// service can live in it and waiting for its start-up would never end.
std::atomic<bool> s_bAgentEnded{false};

void RunAgent() {
    CDorvQApplicationAgent::Start();
    s_bAgentEnded.store(true, std::memory_order_release);
}

bool AgentEnded() {
    return s_bAgentEnded.load(std::memory_order_acquire);
}

void StartAgentThread() {
    PinLibraryInMemory();
    std::thread agent(&RunAgent);
    agent.detach();
}

} // namespace

bool IsMemberServiceStarted() {
    return g_pMemberService.load(std::memory_order_acquire) != nullptr;
}

bool StartMemberService(DorvWideString application) {
    std::lock_guard<std::mutex> lock(s_startupMutex);
    if (IsMemberServiceStarted())
        return true;
    if (!s_bAgentStarted) {
        StartAgentThread();
        s_bAgentStarted = true;
    }
    const StartupWatch watch{&AgentEnded, &StartupClockNow, kStartupLimit};
    if (WaitWhileStartingUp(&CDorvQApplicationAgent::IsStartingUp, &SleepStartupPollInterval,
                            watch) != StartupOutcome::AgentUp ||
        AgentEnded())
        return false;
    auto service = std::make_unique<CDorvMemberWebService>(application, false, 10000, 0);
    g_pMemberService.store(service.release(), std::memory_order_release);
    return true;
}
