#include "ForkSafety.h"

#if defined(_WIN32)

namespace dorv_standin {

void KeepFreeAcrossFork(std::mutex&) {}
void OnForkChild(std::function<void()>) {}

} // namespace dorv_standin

#else
#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace dorv_standin {

namespace {

// Fixed tables: the fork handlers must not allocate. The registration lock is
// taken first by fork too, so no entry is added while a fork is under way.
constexpr std::size_t kMaxEntries = 8;
std::array<std::mutex*, kMaxEntries> g_locks{};
std::array<std::function<void()>*, kMaxEntries> g_childHooks{};
std::size_t g_lockCount = 0;
std::size_t g_hookCount = 0;

std::mutex& RegistrationLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

void BeforeFork() {
    RegistrationLock().lock();
    for (std::size_t i = 0; i < g_lockCount; ++i)
        g_locks[i]->lock();
}

void ReleaseAll() {
    for (std::size_t i = g_lockCount; i > 0; --i)
        g_locks[i - 1]->unlock();
    RegistrationLock().unlock();
}

void AfterForkInChild() {
    for (std::size_t i = 0; i < g_hookCount; ++i)
        (*g_childHooks[i])();
    ReleaseAll();
}

// Called with the registration lock held.
template <typename T> void Append(std::array<T, kMaxEntries>& table, std::size_t& count, T entry) {
    if (count == kMaxEntries)
        std::abort(); // sized for the stand-in's own few locks: a programming error
    table[count++] = entry;
}

void RegisterHandlersOnce() {
    static const int registered = pthread_atfork(&BeforeFork, &ReleaseAll, &AfterForkInChild);
    (void)registered;
}

} // namespace

void KeepFreeAcrossFork(std::mutex& lock) {
    RegisterHandlersOnce();
    std::lock_guard<std::mutex> guard(RegistrationLock());
    Append(g_locks, g_lockCount, &lock);
}

void OnForkChild(std::function<void()> inChild) {
    RegisterHandlersOnce();
    std::lock_guard<std::mutex> guard(RegistrationLock());
    Append(g_childHooks, g_hookCount, new std::function<void()>(std::move(inChild)));
}

} // namespace dorv_standin
#endif
