#include "StartMemberService.h"

#include "LibraryPin.h"
#include "MemberServiceHandle.h"
#include "StartupWait.h"

#include <memory>
#include <mutex>
#include <thread>

namespace {

// Serialises start-up; guards s_bAgentStarted.
std::mutex s_startupMutex;
bool s_bAgentStarted = false;

void RunAgent() {
    CDorvQApplicationAgent::Start();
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
    WaitWhileStartingUp(&CDorvQApplicationAgent::IsStartingUp, &SleepStartupPollInterval);
    auto service = std::make_unique<CDorvMemberWebService>(application, false, 10000, 0);
    g_pMemberService.store(service.release(), std::memory_order_release);
    return true;
}
