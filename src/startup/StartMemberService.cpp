// Initial and the start-up behind it.
#include "startup/StartMemberService.h"

#include "DorvKestrinMemberServiceSDK.h"

#include "frame/ExportBarrier.h"
#include "frame/TextBoundary.h"
#include "startup/LibraryPin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kestrin {

namespace {

// The handle to the one member web service object. Null until Initial has
// completed; once set it is never reset and the object it points to lives for
// the rest of the process.
std::atomic<CDorvMemberWebService*> g_pMemberService{nullptr};

} // namespace

CDorvMemberWebService& RequireMemberService() {
    CDorvMemberWebService* service = g_pMemberService.load(std::memory_order_acquire);
    if (service == nullptr)
        throw std::logic_error("the member service has not been started");
    return *service;
}

namespace {

using Clock = std::chrono::steady_clock;

// One caller at a time starts the agent or constructs the service; a turn is
// never held while start-up is awaited, and each caller waits for one no
// longer than its own deadline, so none waits behind another's whole limit.
class StartupTurns {
  public:
    bool Take(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_free.wait_until(lock, deadline, [this] { return !m_bTaken; }))
            return false;
        m_bTaken = true;
        return true;
    }
    void Give() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bTaken = false;
        }
        m_free.notify_one();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_bTaken = false;
};

// Built in place and never destroyed: a process may end (ExitProcess ends
// every other thread wherever it is) while a caller waits for a turn, and
// destroying the condition variable at unload could then wait forever for
// what the ended thread held.
StartupTurns& TheStartupTurns() {
    alignas(StartupTurns) static unsigned char storage[sizeof(StartupTurns)];
    static StartupTurns* const turns = new (storage) StartupTurns;
    return *turns;
}

// A turn of TheStartupTurns(), given back when it goes out of scope.
class StartupTurn {
  public:
    explicit StartupTurn(Clock::time_point deadline) : m_bHeld(TheStartupTurns().Take(deadline)) {}
    ~StartupTurn() {
        if (m_bHeld)
            TheStartupTurns().Give();
    }
    StartupTurn(const StartupTurn&) = delete;
    StartupTurn& operator=(const StartupTurn&) = delete;
    bool Held() const { return m_bHeld; }

  private:
    const bool m_bHeld;
};

// Read and written only in a turn.
bool s_bAgentStarted = false;
// Set by the agent thread once Start has returned: the application it ran is
// gone (or never came up, as when the process is already exiting), so no
// service can live in it and waiting for its start-up would never end.
std::atomic<bool> s_bAgentEnded{false};

#if defined(_WIN32)
// The agent thread, as the process's end finds it (see DllMain below): its
// handle, stored by the thread itself before it starts the agent, and its id.
std::atomic<HANDLE> s_hAgentThread{nullptr};
std::atomic<DWORD> s_nAgentThreadId{0};

void KeepAgentThread() {
    HANDLE handle = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                        SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        s_nAgentThreadId.store(GetCurrentThreadId(), std::memory_order_release);
        s_hAgentThread.store(handle, std::memory_order_release);
    }
}
#else
void KeepAgentThread() {}
#endif

void RunAgent() {
    KeepAgentThread();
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

constexpr std::chrono::milliseconds kStartupPollInterval{10};
// The last question about start-up is asked at least this long before the
// deadline, so that the wake-up's lateness and the return still fit in it.
constexpr std::chrono::milliseconds kLastQuestionLead{2};

void SleepStartupPoll(std::chrono::milliseconds interval) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(interval.count()));
#else
    std::this_thread::sleep_for(interval);
#endif
}

// True once the agent's start-up is seen over before the deadline; false when
// the agent has ended, or when the start-up is still under way at the last
// question. The last wait is cut to the time left before that question.
bool WaitWhileStartingUp(Clock::time_point deadline) {
    const Clock::time_point lastQuestion = deadline - kLastQuestionLead;
    while (CDorvQApplicationAgent::IsStartingUp()) {
        const Clock::time_point now = Clock::now();
        if (AgentEnded() || now >= lastQuestion)
            return false;
        SleepStartupPoll(
            std::min(kStartupPollInterval,
                     std::chrono::ceil<std::chrono::milliseconds>(lastQuestion - now)));
    }
    return !AgentEnded() && Clock::now() < deadline;
}

bool IsMemberServiceStarted() {
    return g_pMemberService.load(std::memory_order_acquire) != nullptr;
}

// Set while this thread runs start-up. A signal handler that calls Initial
// while it interrupts Initial on the same thread gets false at once: it
// would otherwise wait for a turn or a lock that its own interrupted thread
// holds (up to the limit, or for good).
thread_local bool t_bInStartup = false;

class StartupOnThisThread {
  public:
    StartupOnThisThread() { t_bInStartup = true; }
    ~StartupOnThisThread() { t_bInStartup = false; }
    StartupOnThisThread(const StartupOnThisThread&) = delete;
    StartupOnThisThread& operator=(const StartupOnThisThread&) = delete;
};

} // namespace

bool StartMemberService(DorvWideString application,
                        std::chrono::steady_clock::time_point deadline) {
    {
        const StartupTurn turn(deadline);
        if (!turn.Held() || IsMemberServiceStarted())
            return IsMemberServiceStarted();
        if (!s_bAgentStarted) {
            StartAgentThread();
            s_bAgentStarted = true;
        }
    }
    // Every caller polls the same agent on its own; the first to see the
    // start-up over constructs the service, the others find it made.
    if (!WaitWhileStartingUp(deadline))
        return IsMemberServiceStarted();
    const StartupTurn turn(deadline);
    if (!turn.Held() || IsMemberServiceStarted())
        return IsMemberServiceStarted();
    auto service = std::make_unique<CDorvMemberWebService>(application, false, 10000, 0);
    g_pMemberService.store(service.release(), std::memory_order_release);
    return true;
}

#if defined(_WIN32)
namespace {

// A process that ends while the agent runs (ExitProcess or exit() from any
// thread, or main returning, during Initial or after it): Windows has ended
// every other thread wherever it was, the agent's among them, and is about to
// run the DLLs' detach code under the loader lock. The agent thread may have
// been inside QtCore's start-up (making the agent's window and its class) or
// delivering a report; a lock it held then stays held for good, and later
// detach code (QtCore's unregisters its window class at exit) waits for it
// forever (under wine 17 of 1 600 exits in the first 40 ms of Initial hung
// so, and once in about 1 500 exits of a sweep around a poll's report). So
// the process ends here, before any later detach code, with the status it
// was ending with: the one Windows gave the threads it ended.
void EndProcessWhileTheAgentRuns() {
    HANDLE agent = s_hAgentThread.load(std::memory_order_acquire);
    if (agent == nullptr || AgentEnded() ||
        s_nAgentThreadId.load(std::memory_order_acquire) == GetCurrentThreadId())
        return;
    // Windows ends the other threads as the exit begins; a moment may pass
    // before the agent's end shows.
    constexpr DWORD kAgentEndLimitMs = 5000;
    DWORD status = 0;
    if (WaitForSingleObject(agent, kAgentEndLimitMs) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(agent, &status))
        return;
    TerminateProcess(GetCurrentProcess(), status);
}

} // namespace
#endif

} // namespace kestrin

using namespace kestrin;

#if defined(_WIN32)
// Only the process's end matters here (`reserved` set); an unload through
// FreeLibrary cannot come once the agent runs, which pins the library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        EndProcessWhileTheAgentRuns();
    return TRUE;
}
#endif

extern "C" bool Initial(const char* application) {
    const Clock::time_point deadline = Clock::now() + kStartupLimit;
    return GuardExport(false, [&] {
        if (IsMemberServiceStarted())
            return true;
        if (t_bInStartup)
            return false;
        StartupOnThisThread startup;
        return StartMemberService(TakeTextArgument(application), deadline);
    });
}
