#include "AgentLoop.h"

#include "ForkSafety.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace dorv_standin {

namespace {

struct AgentState {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    QCoreApplication* app = nullptr; // set while its loop may run
    std::thread::id thread;
    bool entered = false;   // a loop was begun
    bool finished = false;  // that loop ended and its application is gone
    bool exiting = false;   // the process runs its exit handlers
    bool woundDown = false; // exit already asked the loop to end
    std::atomic<bool> startingUp{true};
};

// Set once the agent state exists; plain atomics outlive every exit handler.
std::atomic<bool> g_agentUsed{false};
// Set when the library's own exit-time teardown began.
std::atomic<bool> g_lateExit{false};

#if defined(_WIN32)
// A handle of the agent thread once its loop is entered, to tell at exit
// whether the thread still runs.
std::atomic<HANDLE> g_agentThread{nullptr};

void KeepAgentThreadHandle() {
    HANDLE handle = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                        SYNCHRONIZE, FALSE, 0))
        g_agentThread.store(handle, std::memory_order_release);
}

// Windows runs a DLL's exit handlers at process detach, after ExitProcess has
// ended every other thread: the agent's loop is then gone with its thread
// (and any lock that thread held with it), so there is nothing to wait for.
bool AgentThreadGone() {
    HANDLE handle = g_agentThread.load(std::memory_order_acquire);
    return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}
#else
void KeepAgentThreadHandle() {}
bool AgentThreadGone() {
    return false;
}
#endif

// Never destroyed, so the agent thread can use it at any point of exit.
AgentState& Agent() {
    static AgentState* const state = [] {
        auto* made = new AgentState;
        KeepFreeAcrossFork(made->mutex);
        // A child made by fork() has no agent thread: its loop is not there to
        // post to or to wait for at exit.
        OnForkChild([made] {
            made->app = nullptr;
            if (made->entered)
                made->finished = true;
        });
        g_agentUsed.store(true, std::memory_order_release);
        return made;
    }();
    return *state;
}

// How long exit waits for the agent's loop to end.
constexpr std::chrono::seconds kWindDownLimit{5};

// Ends the agent's loop when the process exits and waits (bounded) until the
// application is gone, so QtCore's exit-time teardown never meets a running
// application. Safe to run more than once; a process that never started the
// agent only marks itself as exiting.
void WindDown() {
    if (AgentThreadGone())
        return;
    AgentState& agent = Agent();
    std::unique_lock<std::mutex> lock(agent.mutex);
    agent.exiting = true;
    // exit() called on the agent thread itself cannot wait for its own loop.
    if (!agent.entered || agent.finished || agent.woundDown ||
        agent.thread == std::this_thread::get_id())
        return;
    agent.woundDown = true;
    if (agent.app != nullptr)
        QMetaObject::invokeMethod(
            agent.app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    agent.finishedChanged.wait_for(lock, kWindDownLimit, [&agent] { return agent.finished; });
}

void WindDownAtExit() {
    WindDown();
}

// QtCore registers its own exit handlers lazily, when a piece of it is first
// used, and exit runs handlers in reverse order of registration. So the
// wind-down is registered from the agent thread once the application and its
// first timer exist: it then runs before the Qt pieces the loop uses are torn
// down. This object, registered at load, only covers a Start that comes so
// late that the process is already exiting.
class LateStartGuard {
  public:
    LateStartGuard() = default;
    LateStartGuard(const LateStartGuard&) = delete;
    LateStartGuard& operator=(const LateStartGuard&) = delete;
    ~LateStartGuard() {
        g_lateExit.store(true, std::memory_order_release);
        if (g_agentUsed.load(std::memory_order_acquire))
            WindDown();
    }
};

LateStartGuard g_lateStartGuard;

} // namespace

void RunAgentLoop(std::int32_t startupMs) {
    AgentState& agent = Agent();
    {
        std::lock_guard<std::mutex> lock(agent.mutex);
        if (agent.entered || agent.exiting || g_lateExit.load(std::memory_order_acquire))
            return;
        agent.entered = true;
        agent.thread = std::this_thread::get_id();
        KeepAgentThreadHandle();
    }
    {
        // The application keeps references to these for its whole life.
        static int argc = 1;
        static char name[] = "dorv-standin";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QTimer::singleShot(startupMs, &app,
                           [&agent] { agent.startingUp.store(false, std::memory_order_release); });
        std::atexit(&WindDownAtExit);
        bool run = false;
        {
            std::lock_guard<std::mutex> lock(agent.mutex);
            if (!agent.exiting) {
                agent.app = &app;
                run = true;
            }
        }
        if (run)
            app.exec();
        std::lock_guard<std::mutex> lock(agent.mutex);
        agent.app = nullptr;
    }
    bool exiting = false;
    {
        std::lock_guard<std::mutex> lock(agent.mutex);
        agent.finished = true;
        exiting = agent.exiting;
    }
    agent.finishedChanged.notify_all();
    // At exit the thread stays parked rather than ending: its end would run
    // Qt's per-thread cleanup while the exiting thread tears QtCore down.
    // The process ends it when exit completes.
    while (exiting)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

bool AgentStartingUp() {
    return Agent().startingUp.load(std::memory_order_acquire);
}

bool PostToAgent(std::function<void()> task) {
    AgentState& agent = Agent();
    std::lock_guard<std::mutex> lock(agent.mutex);
    if (agent.app == nullptr)
        return false;
    QMetaObject::invokeMethod(agent.app, std::move(task), Qt::QueuedConnection);
    return true;
}

} // namespace dorv_standin
