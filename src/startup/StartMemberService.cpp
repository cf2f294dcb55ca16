// Initial and the start-up behind it.
#include "StartMemberService.h"

#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/TextBoundary.h"
#include "LibraryPin.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

std::atomic<CDorvMemberWebService*> g_pMemberService{nullptr};

CDorvMemberWebService& RequireMemberService() {
    CDorvMemberWebService* service = g_pMemberService.load(std::memory_order_acquire);
    if (service == nullptr)
        throw std::logic_error("the member service has not been started");
    return *service;
}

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

void SleepStartupPollInterval() {
#if defined(_WIN32)
    Sleep(10);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}

// True once the agent's start-up is over; false when the agent has ended or
// the limit has passed while the start-up was still under way.
bool WaitWhileStartingUp() {
    const auto deadline = std::chrono::steady_clock::now() + kStartupLimit;
    while (CDorvQApplicationAgent::IsStartingUp()) {
        if (AgentEnded() || std::chrono::steady_clock::now() >= deadline)
            return false;
        SleepStartupPollInterval();
    }
    return !AgentEnded();
}

bool IsMemberServiceStarted() {
    return g_pMemberService.load(std::memory_order_acquire) != nullptr;
}

} // namespace

bool StartMemberService(DorvWideString application) {
    std::lock_guard<std::mutex> lock(s_startupMutex);
    if (IsMemberServiceStarted())
        return true;
    if (!s_bAgentStarted) {
        StartAgentThread();
        s_bAgentStarted = true;
    }
    if (!WaitWhileStartingUp())
        return false;
    auto service = std::make_unique<CDorvMemberWebService>(application, false, 10000, 0);
    g_pMemberService.store(service.release(), std::memory_order_release);
    return true;
}

extern "C" bool Initial(const char* application) {
    return kestrin::GuardExport(false, [&] {
        if (IsMemberServiceStarted())
            return true;
        return StartMemberService(kestrin::TakeTextArgument(application));
    });
}
