#include "LoginCallbackRelay.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace {

struct Relay {
    std::mutex mutex;
    std::condition_variable earlierCallsEnded;
    DorvLoginResultCallback callback = nullptr;
    // Bumped by every replacement; a call knows which function it runs.
    std::uint64_t generation = 0;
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

// How deep the calling thread is inside calls of the host's function.
thread_local unsigned t_callDepth = 0;

// Ends one call's record, also when the call is unwound (a thread stopped
// inside the host's function by its runtime).
class CallRecord {
  public:
    CallRecord(Relay& relay, std::uint64_t generation) : m_relay(relay), m_generation(generation) {
        ++t_callDepth;
    }
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;
    ~CallRecord() {
        --t_callDepth;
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
};

} // namespace

void RelayLoginResult(std::int32_t result) {
    Relay& relay = TheRelay();
    DorvLoginResultCallback callback = nullptr;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(relay.mutex);
        callback = relay.callback;
        if (callback == nullptr)
            return;
        generation = relay.generation;
        ++relay.currentCalls;
    }
    const CallRecord record(relay, generation);
    callback(result);
}

void RelayLoginResultsTo(DorvLoginResultCallback callback) {
    Relay& relay = TheRelay();
    std::unique_lock<std::mutex> lock(relay.mutex);
    relay.callback = callback;
    relay.earlierCalls += relay.currentCalls;
    relay.currentCalls = 0;
    ++relay.generation;
    if (t_callDepth > 0)
        return;
    relay.earlierCallsEnded.wait(lock, [&relay] { return relay.earlierCalls == 0; });
}
