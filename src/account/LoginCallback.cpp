#include "account/LoginCallback.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#endif

namespace kestrin {

namespace {

struct Relay {
    std::mutex mutex;
    std::condition_variable earlierCallsEnded;
    DorvLoginResultCallback callback = nullptr;
    // Bumped by every replacement; a call knows which function it runs.
    std::uint64_t generation = 0;
    // Bumped by every replacement made from outside the host's function. A
    // replacement from inside a call takes effect only while this is what it
    // was when the call began: the host's own last word is never undone.
    std::uint64_t hostGeneration = 0;
    unsigned currentCalls = 0; // calls of the function stored now
    unsigned earlierCalls = 0; // calls of functions since replaced
};

// Built in place and never destroyed: the service's thread may report while
// the process runs its exit handlers, after static objects are gone.
Relay& TheRelay() {
    alignas(Relay) static unsigned char storage[sizeof(Relay)];
    static Relay* const relay = new (storage) Relay;
    return *relay;
}

// How deep the calling thread is inside calls of the host's function, and
// the host generation that the innermost of them began in.
thread_local unsigned t_callDepth = 0;
thread_local std::uint64_t t_callHostGeneration = 0;

// Ends one call's record, also when the call is unwound (a thread stopped
// inside the host's function by its runtime).
class CallRecord {
  public:
    CallRecord(Relay& relay, std::uint64_t generation, std::uint64_t hostGeneration)
        : m_relay(relay), m_generation(generation), m_outerHostGeneration(t_callHostGeneration) {
        ++t_callDepth;
        t_callHostGeneration = hostGeneration;
    }
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;
    ~CallRecord() {
        --t_callDepth;
        t_callHostGeneration = m_outerHostGeneration;
        std::lock_guard<std::mutex> lock(m_relay.mutex);
        if (m_generation == m_relay.generation) {
            --m_relay.currentCalls;
        } else if (--m_relay.earlierCalls == 0) {
            m_relay.earlierCallsEnded.notify_all();
        }
    }

  private:
    Relay& m_relay;
    const std::uint64_t m_generation;
    const std::uint64_t m_outerHostGeneration;
};

} // namespace

void RelayLoginResult(std::int32_t result) {
    Relay& relay = TheRelay();
    DorvLoginResultCallback callback = nullptr;
    std::uint64_t generation = 0;
    std::uint64_t hostGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(relay.mutex);
        callback = relay.callback;
        if (callback == nullptr)
            return;
        generation = relay.generation;
        hostGeneration = relay.hostGeneration;
        ++relay.currentCalls;
    }
    const CallRecord record(relay, generation, hostGeneration);
    callback(result);
}

void RelayLoginResultsTo(DorvLoginResultCallback callback) {
    Relay& relay = TheRelay();
    std::unique_lock<std::mutex> lock(relay.mutex);
    const bool fromInsideACall = t_callDepth > 0;
    // Made from inside a call whose function the host has replaced since it
    // began (the host's call may still be waiting for this one to end): the
    // host's replacement stands, as if this one had come just before it.
    if (fromInsideACall && t_callHostGeneration != relay.hostGeneration)
        return;
    relay.callback = callback;
    relay.earlierCalls += relay.currentCalls;
    relay.currentCalls = 0;
    ++relay.generation;
    if (fromInsideACall)
        return;
    ++relay.hostGeneration;
    relay.earlierCallsEnded.wait(lock, [&relay] { return relay.earlierCalls == 0; });
}

namespace {

#if !defined(_WIN32)
// A write into a pipe whose reader has gone raises SIGPIPE on the writing
// thread, and its default action ends the process: a host piped into
// `head -1` would die of the library's trace lines. While a line is written,
// SIGPIPE stays blocked on this thread; a SIGPIPE that the write raised is
// taken off again before the thread's own mask comes back, so the host never
// sees it. One that was pending before is the host's own and is left alone.
class SigpipeSuppression {
  public:
    SigpipeSuppression() {
        sigemptyset(&m_pipeSignal);
        sigaddset(&m_pipeSignal, SIGPIPE);
        m_bBlocked = pthread_sigmask(SIG_BLOCK, &m_pipeSignal, &m_previousMask) == 0;
        m_bWasPending = m_bBlocked && IsPipeSignalPending();
    }

    ~SigpipeSuppression() {
        if (!m_bBlocked)
            return;
        if (!m_bWasPending && IsPipeSignalPending()) {
            const timespec noWait{0, 0};
            while (sigtimedwait(&m_pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }

    SigpipeSuppression(const SigpipeSuppression&) = delete;
    SigpipeSuppression& operator=(const SigpipeSuppression&) = delete;

  private:
    static bool IsPipeSignalPending() {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t m_pipeSignal;
    sigset_t m_previousMask;
    bool m_bBlocked = false;
    bool m_bWasPending = false;
};
#else
// Windows raises no signal for a broken pipe; the write just fails.
class SigpipeSuppression {};
#endif

} // namespace

namespace {

// Holds the standard output stream's own lock, which every stdio call on it
// takes too: another thread's line (ours or the host's) cannot come between
// a line's bytes and its flush.
class StandardOutputLock {
  public:
#if defined(_WIN32)
    StandardOutputLock() {
        _lock_file(stdout);
    }
    ~StandardOutputLock() {
        _unlock_file(stdout);
    }
#else
    StandardOutputLock() {
        flockfile(stdout);
    }
    ~StandardOutputLock() {
        funlockfile(stdout);
    }
#endif
    StandardOutputLock(const StandardOutputLock&) = delete;
    StandardOutputLock& operator=(const StandardOutputLock&) = delete;
};

} // namespace

void WriteTraceLine(std::string_view line) {
    [[maybe_unused]] const SigpipeSuppression suppression;
    const StandardOutputLock lock;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace kestrin
