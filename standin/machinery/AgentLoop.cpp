#include "AgentLoop.h"

#include "ForkSafety.h"
#include "StandInFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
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
    // Lives on the agent thread while its loop may run: work queued to it
    // runs there, whichever thread the application object lives on.
    QObject* context = nullptr;
    QEventLoop* loop = nullptr;
    std::thread::id thread;
    bool entered = false;      // a loop was begun
    bool finished = false;     // that loop ended
    bool exiting = false;      // the process runs its exit handlers
    bool woundDown = false;    // exit or the host's teardown asked the loop to end
    bool hostTeardown = false; // the loop ended because the host's application goes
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
            made->context = nullptr;
            made->loop = nullptr;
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

// Asks the agent's loop to end and waits (bounded) until it has. Called with
// the lock held; a loop that never began or already ended needs nothing.
void EndLoopLocked(AgentState& agent, std::unique_lock<std::mutex>& lock) {
    // exit() called on the agent thread itself cannot wait for its own loop.
    if (!agent.entered || agent.finished || agent.woundDown ||
        agent.thread == std::this_thread::get_id())
        return;
    agent.woundDown = true;
    if (agent.context != nullptr) {
        QEventLoop* loop = agent.loop;
        QMetaObject::invokeMethod(
            agent.context, [loop] { loop->quit(); }, Qt::QueuedConnection);
    }
    agent.finishedChanged.wait_for(lock, kWindDownLimit, [&agent] { return agent.finished; });
}

// Ends the agent's loop when the process exits, so QtCore's exit-time
// teardown never meets a running loop. Safe to run more than once; a process
// that never started the agent only marks itself as exiting.
void WindDown() {
    if (AgentThreadGone())
        return;
    AgentState& agent = Agent();
    std::unique_lock<std::mutex> lock(agent.mutex);
    agent.exiting = true;
    EndLoopLocked(agent, lock);
}

void WindDownAtExit() {
    WindDown();
}

// Run by QCoreApplication's destructor, on the host's thread, while the
// application still stands: the agent's loop ends first, so it never
// delivers an event through an application that is half gone.
void EndLoopBeforeHostApplicationGoes() {
    AgentState& agent = Agent();
    std::unique_lock<std::mutex> lock(agent.mutex);
    if (agent.entered && !agent.finished)
        agent.hostTeardown = true;
    EndLoopLocked(agent, lock);
}

// Run by every QCoreApplication's constructor. One that the host makes while
// the agent's own application exists takes its place as the process's
// application (Qt has room for one): from then on the agent's loop must end
// before the host's application goes.
void NoteApplicationMadeLater() {
    AgentState& agent = Agent();
    std::lock_guard<std::mutex> lock(agent.mutex);
    if (agent.entered && !agent.finished && agent.thread != std::this_thread::get_id())
        qAddPostRoutine(&EndLoopBeforeHostApplicationGoes);
}

// The agent's loop until it is asked to end. Start-up counts as done
// `startupMs` after the loop began; the descriptors of the loop's event
// dispatcher are made while no closed standard stream can take them.
void RunLoop(AgentState& agent, std::int32_t startupMs) {
    std::unique_ptr<QEventLoop> loop;
    std::unique_ptr<QObject> context;
    {
        StandardStreamPlaceholders placeholders;
        loop = std::make_unique<QEventLoop>();
        context = std::make_unique<QObject>();
    }
    // A precise timer: Qt lets a coarse one (its default from 2 s on) fire up
    // to 5% early, and a scenario's start-up must take the time it says.
    QTimer::singleShot(startupMs, Qt::PreciseTimer, context.get(),
                       [&agent] { agent.startingUp.store(false, std::memory_order_release); });
    // QtCore registers its own exit handlers lazily, when a piece of it is
    // first used, and exit runs handlers in reverse order of registration;
    // registered now, once the loop's pieces exist, the wind-down runs before
    // they are torn down.
    std::atexit(&WindDownAtExit);
    bool run = false;
    {
        std::lock_guard<std::mutex> lock(agent.mutex);
        if (!agent.exiting && !agent.woundDown) {
            agent.context = context.get();
            agent.loop = loop.get();
            run = true;
        }
    }
    if (run)
        loop->exec();
    std::lock_guard<std::mutex> lock(agent.mutex);
    agent.context = nullptr;
    agent.loop = nullptr;
}

// The wind-down is registered from the agent thread once its loop's pieces
// exist (see RunLoop). This object, registered at load, only covers a Start
// that comes so late that the process is already exiting.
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
    // A process holds one application object. Where the host has made its
    // own, the agent runs an event loop of its own on this thread inside it;
    // only otherwise does it make the application.
    QCoreApplication* ownApplication = nullptr;
    if (QCoreApplication::instance() == nullptr) {
        // The application keeps references to these for its whole life.
        static int argc = 1;
        static char name[] = "dorv-standin";
        static char* argv[] = {name, nullptr};
        StandardStreamPlaceholders placeholders;
        ownApplication = new QCoreApplication(argc, argv);
        qAddPreRoutine(&NoteApplicationMadeLater);
    } else {
        qAddPostRoutine(&EndLoopBeforeHostApplicationGoes);
    }
    RunLoop(agent, startupMs);
    // An application that the host made later has taken the process's one
    // place, which deleting ours would clear: ours then stays.
    const bool replaced = QCoreApplication::instance() != ownApplication;
    if (ownApplication != nullptr && !replaced)
        delete ownApplication;
    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(agent.mutex);
        agent.finished = true;
        parked = agent.exiting || agent.hostTeardown || replaced;
    }
    agent.finishedChanged.notify_all();
    // At exit, or once the host's application is going, the thread stays
    // parked rather than ending: its end would run Qt's per-thread cleanup
    // while another thread tears QtCore down. The process ends it at exit.
    while (parked)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

bool AgentStartingUp() {
    return Agent().startingUp.load(std::memory_order_acquire);
}

bool PostToAgent(std::int32_t delayMs, std::function<void()> task) {
    AgentState& agent = Agent();
    std::lock_guard<std::mutex> lock(agent.mutex);
    if (agent.context == nullptr)
        return false;
    QObject* context = agent.context;
    QMetaObject::invokeMethod(
        context,
        [context, delayMs, task = std::move(task)] { QTimer::singleShot(delayMs, context, task); },
        Qt::QueuedConnection);
    return true;
}

} // namespace dorv_standin
