/*
 * DorvKestrinMemberServiceSDK for C++17 hosts: the C interface of
 * DorvKestrinMemberServiceSDK.h with owned results, checked text arguments and
 * a login-result handler that runs where the host wants it. Header-only; link
 * the target Dorv::KestrinMemberServiceSDKCpp.
 *
 * Texts are UTF-8, as in the C interface, and follow its rules.
 *  - Results are std::string copies, made before the function returns: the
 *    next call of the same function does not change a string already handed
 *    out. The failure results are the C interface's: "" for the identifier and
 *    cipher functions, failureDocument() for memberInfo().
 *  - Arguments are std::string_view. The C interface reads a text up to its
 *    first zero byte, so a view that holds a '\0' is refused: the function
 *    returns its failure result and calls nothing. (C0 80, the encoded U+0000,
 *    is not a zero byte and passes as the C interface decodes it.)
 *  - A function throws nothing but std::bad_alloc, when a copy cannot be made.
 *
 * Threads: as for the C interface, call these from one thread at a time; a
 * login handler on the service's thread counts as a thread of its own.
 *
 * Login results: the C library holds one callback for the whole process, and
 * this header installs its own relay there once: the first initial() that
 * succeeds does it, and the C library writes its two trace lines then; later
 * changes of handler write none. So start the service with initial() (a host
 * that called the C Initial calls it too: it returns true at once). A
 * LoginCallback object chooses what the relay does with each result. Do not
 * call the C SetLoginCallback in a host that uses this header: it would take
 * the relay's place.
 */
#ifndef DORV_KESTRIN_MEMBER_SERVICE_SDK_HPP
#define DORV_KESTRIN_MEMBER_SERVICE_SDK_HPP

#include "DorvKestrinMemberServiceSDK.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#if !defined(_MSVC_LANG) && __cplusplus < 201703L
#error "DorvKestrinMemberServiceSDK.hpp needs C++17"
#endif

namespace dorv::kestrin {

// What memberInfo() returns when the document cannot be made.
inline std::string_view failureDocument() noexcept {
    return "{\n\"Status\":\"GeneralError\"\n}";
}

// Work handed to an executor: call it once, on the thread of the executor's
// choice.
using Task = std::function<void()>;
// Hands a task to the host's thread (its event loop, a queue). It is called
// on the service's thread, once per login result, and must not wait for the
// task to run. An empty executor runs the task at once, on the service's
// thread, as the C interface calls its callback.
using Executor = std::function<void(Task)>;
// Receives one login poll's result (2: the member is now logged in).
using LoginHandler = std::function<void(std::int32_t result)>;
// Receives what an executor or a handler threw, on the thread that threw it.
using ErrorHandler = std::function<void(std::exception_ptr error)>;

namespace detail {

// A copy of `text` that the C interface can read whole, or false when the
// text holds a zero byte, at which the C interface would stop.
inline bool TerminatedCopy(std::string_view text, std::string& copy) {
    if (text.find('\0') != std::string_view::npos)
        return false;
    copy.assign(text.data(), text.size());
    return true;
}

// One handler with its executor. The relay reaches it through a shared
// pointer; tasks that an executor still holds keep it alive after its
// LoginCallback has gone, and do nothing then.
class HandlerSlot {
  public:
    HandlerSlot(LoginHandler handler, Executor executor, ErrorHandler onError)
        : m_handler(std::move(handler)), m_executor(std::move(executor)),
          m_onError(std::move(onError)) {}

    // On the service's thread: hands one result to the executor.
    static void Dispatch(const std::shared_ptr<HandlerSlot>& slot, std::int32_t result) noexcept {
        CallFrame frame;
        if (!slot->Enter(frame))
            return;
        try {
            Task task = [slot, result] { slot->Run(result); };
            if (slot->m_executor)
                slot->m_executor(std::move(task));
            else
                task();
        } catch (...) {
            slot->Report(std::current_exception());
        }
        slot->Leave(frame);
    }

    // Refuses every later call, then waits until no call runs on another
    // thread. Calls on the calling thread (the handler ending its own
    // LoginCallback) go on: a thread cannot wait for itself.
    void Close() noexcept {
        LoginHandler handler;
        Executor executor;
        ErrorHandler onError;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_open = false;
            const unsigned own = OwnCalls();
            m_closedByOther = m_closedByOther || own == 0;
            m_idle.wait(lock, [this, own] { return m_running == own; });
            if (own != 0)
                return; // still in use here: released with the last task
            handler.swap(m_handler);
            executor.swap(m_executor);
            onError.swap(m_onError);
        }
        // What the functions hold is released here, outside the lock.
    }

    // Whether this thread is inside a call of a handler whose LoginCallback
    // another thread has ended (or is ending): the host's last call wins, so
    // a LoginCallback made there is refused.
    static bool InsideHandlerEndedElsewhere() noexcept {
        for (const CallFrame* frame = InnermostFrame(); frame != nullptr; frame = frame->outer) {
            std::lock_guard<std::mutex> lock(frame->slot->m_mutex);
            if (frame->slot->m_closedByOther)
                return true;
        }
        return false;
    }

  private:
    // The calls under way on this thread, innermost first, so that Close
    // knows which of the running calls are its own thread's.
    struct CallFrame {
        const HandlerSlot* slot = nullptr;
        CallFrame* outer = nullptr;
    };
    static CallFrame*& InnermostFrame() noexcept {
        thread_local CallFrame* innermost = nullptr;
        return innermost;
    }

    void Run(std::int32_t result) noexcept {
        CallFrame frame;
        if (!Enter(frame))
            return;
        try {
            m_handler(result);
        } catch (...) {
            Report(std::current_exception());
        }
        Leave(frame);
    }

    bool Enter(CallFrame& frame) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return false;
        ++m_running;
        frame.slot = this;
        frame.outer = InnermostFrame();
        InnermostFrame() = &frame;
        return true;
    }

    void Leave(CallFrame& frame) noexcept {
        InnermostFrame() = frame.outer;
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_idle.notify_all();
    }

    unsigned OwnCalls() const noexcept {
        unsigned own = 0;
        for (const CallFrame* frame = InnermostFrame(); frame != nullptr; frame = frame->outer)
            own += frame->slot == this ? 1u : 0u;
        return own;
    }

    // What threw goes to the host's error handler, if any; what that throws
    // is dropped, since nothing may leave into the service's thread.
    void Report(std::exception_ptr error) noexcept {
        try {
            if (m_onError)
                m_onError(std::move(error));
        } catch (...) {
        }
    }

    mutable std::mutex m_mutex; // also read through the const frames of InsideHandlerEndedElsewhere
    std::condition_variable m_idle;
    bool m_open = true;
    bool m_closedByOther = false; // Close came from a thread not inside a call
    unsigned m_running = 0;       // calls of Dispatch and Run under way, all threads
    LoginHandler m_handler;
    Executor m_executor;
    ErrorHandler m_onError;
};

// The process's one relay and the handler of the moment. Made once and never
// destroyed: the service's thread may report while the process runs its exit
// handlers, after static objects are gone.
struct Registry {
    std::mutex mutex; // guards `current`; taken by the relay
    std::shared_ptr<HandlerSlot> current;
    std::mutex installMutex; // serialises installing the relay; never taken by it
    std::atomic<bool> relayInstalled{false};
};

inline Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

// The C callback: on the service's thread. Nothing leaves it.
inline void RelayLoginResult(std::int32_t result) noexcept {
    try {
        Registry& registry = TheRegistry();
        std::shared_ptr<HandlerSlot> slot;
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            slot = registry.current;
        }
        if (slot)
            HandlerSlot::Dispatch(slot, result);
    } catch (...) {
    }
}

// Puts the relay in the C library's callback slot, once per process; called
// once Initial has succeeded.
inline bool InstallRelay() noexcept {
    Registry& registry = TheRegistry();
    if (registry.relayInstalled.load(std::memory_order_acquire))
        return true;
    try {
        std::lock_guard<std::mutex> lock(registry.installMutex);
        if (registry.relayInstalled.load(std::memory_order_relaxed))
            return true;
        if (!::SetLoginCallback(&RelayLoginResult))
            return false;
        registry.relayInstalled.store(true, std::memory_order_release);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace detail

// Starts the member service (the C Initial) and, on success, installs the
// login relay. false: a view holding '\0', or Initial failed.
inline bool initial(std::string_view application) {
    std::string text;
    if (!detail::TerminatedCopy(application, text) || !::Initial(text.c_str()))
        return false;
    detail::InstallRelay();
    return true;
}

// The logged-in member's identifier; "" on failure.
inline std::string userMemberId() {
    return std::string(::GetUserMemberID());
}

// The service's answer whether a member is logged in; false on failure.
inline bool isLoggedIn() noexcept {
    return ::IsLogin();
}

// Logs the member out; the service's answer, false on failure.
inline bool logout() noexcept {
    return ::MemberLogout();
}

// The machine identifier; "" on failure.
inline std::string machineId() {
    return std::string(::GetMachineId());
}

// The member information document (JSON); failureDocument() on failure.
inline std::string memberInfo() {
    return std::string(::GetMemberInfo());
}

// Starts a login poll and returns at once; the result reaches the
// LoginCallback of the moment. false: a view holding '\0' (no poll), or the
// C LoginPolling failed.
inline bool loginPolling(std::string_view loginText) {
    std::string text;
    if (!detail::TerminatedCopy(loginText, text))
        return false;
    return ::LoginPolling(text.c_str());
}

// The service's probe of the internet connection; blocks while it runs.
inline bool checkInternetConnection() noexcept {
    return ::CheckInternetConnection();
}

// RC4 of the text's UTF-8 bytes as uppercase hexadecimal (see the C
// EncryptStringRC4: obfuscation, not protection). "" for an empty text and on
// failure, a view holding '\0' included.
inline std::string encryptStringRC4(std::string_view text) {
    std::string copy;
    if (!detail::TerminatedCopy(text, copy))
        return std::string();
    return std::string(::EncryptStringRC4(copy.c_str()));
}

// Sets whether the network layer uses an external proxy dialog; true.
inline bool setUsingExternalProxyDialog(bool enabled) noexcept {
    return ::SetUsingExternalProxyDialog(enabled);
}

// Receives login results while it lives. Only one LoginCallback holds the
// process's relay at a time: one made while another holds it is refused
// (installed() is false) and never called; once the holder is gone, a new one
// may be made. One made before initial() receives the results of the polls
// that follow it.
//
// Each result goes to `executor`, on the service's thread, with a task that
// calls `handler`; see Executor. What either throws is caught before it can
// reach the service's thread and handed to `onError` (dropped without one):
// that result is lost for the handler, later results come as usual.
//
// The destructor ends the handler's calls: once it has returned, neither the
// executor nor the handler is running on another thread or ever called again,
// and tasks still queued do nothing when they run. It waits for a call under
// way on another thread, so a handler must never wait for the thread that
// destroys its LoginCallback. Destroyed from inside its own handler or
// executor, it returns at once; the running call ends normally. The host's
// last call wins: one made inside a handler whose LoginCallback another
// thread has destroyed (or is destroying) is refused, so a handler that makes
// itself again never outlives the host's end of it.
class LoginCallback {
  public:
    explicit LoginCallback(LoginHandler handler, Executor executor = Executor(),
                           ErrorHandler onError = ErrorHandler()) {
        if (!handler || detail::HandlerSlot::InsideHandlerEndedElsewhere())
            return;
        auto slot = std::make_shared<detail::HandlerSlot>(std::move(handler), std::move(executor),
                                                          std::move(onError));
        detail::Registry& registry = detail::TheRegistry();
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (registry.current)
                return;
            registry.current = slot;
        }
        m_slot = std::move(slot);
    }

    ~LoginCallback() { Release(); }

    LoginCallback(LoginCallback&& other) noexcept : m_slot(std::move(other.m_slot)) {}
    LoginCallback& operator=(LoginCallback&& other) noexcept {
        if (this != &other) {
            Release();
            m_slot = std::move(other.m_slot);
        }
        return *this;
    }
    LoginCallback(const LoginCallback&) = delete;
    LoginCallback& operator=(const LoginCallback&) = delete;

    // Whether this object holds the relay (false: refused, or moved from).
    bool installed() const noexcept { return m_slot != nullptr; }

  private:
    void Release() noexcept {
        if (!m_slot)
            return;
        detail::Registry& registry = detail::TheRegistry();
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (registry.current == m_slot)
                registry.current.reset();
        }
        m_slot->Close();
        m_slot.reset();
    }

    std::shared_ptr<detail::HandlerSlot> m_slot;
};

} // namespace dorv::kestrin

#endif // DORV_KESTRIN_MEMBER_SERVICE_SDK_HPP
