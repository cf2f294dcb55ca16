/*
 * Replaces the C allocation functions and the global operator new and delete, so that a chosen
 * allocation of an armed thread can be made to fail and the blocks it got while armed can be
 * counted. A thread calls Arm, runs the code under test, calls Disarm and then reads the counters,
 * which are its own. An allocation goes through Decide, which counts it and may walk the stack,
 * then to glibc, and Finish enters the block in a set shared by all threads. Freeing takes the
 * block out of that set, whichever thread does it and whether or not it is armed.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <unwind.h>

// glibc's own allocator, which the definitions below forward to. glibc
// supports replacing malloc this way; its malloc_usable_size keeps working
// because the blocks are glibc's own, without any header.
extern "C" {
// Calling malloc or free by their plain names from the forwarding code would enter the definitions
// below again, without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace failing_allocator {

namespace {

// One thread's arming, so allocations of other threads are neither counted nor failed by it.
struct ThreadArming {
    bool armed = false;
    bool deciding = false; // inside the stack walk of a decision
    Mode mode = Mode::FailOnlyNth;
    // Counted from 1; 0 fails nothing, which leaves a run that only counts and tracks.
    std::size_t failAt = 0;
    // Includes spared and untracked allocations, so the numbering does not depend on how one is
    // classed.
    std::size_t count = 0;
    // Only the spared allocations that were due to fail, not all of the spared ones.
    std::size_t spared = 0;
    bool failed = false;
};

// Plain data in the executable's static TLS: reading it never allocates.
thread_local ThreadArming t_arming;

// The blocks allocated while armed and not yet freed: an open-addressing set
// of addresses with no allocation of its own, guarded by a spin lock because
// it is used from inside malloc and free of any thread.
constexpr std::size_t kSlots = std::size_t{1} << 18;
// 0 marks an empty slot. Probes end only at an empty slot or a match, so the set must stay below
// its 262144 entries.
std::uintptr_t g_slots[kSlots];
// Changed under the lock, but read without it by Untrack and LiveArmedBlocks.
std::atomic<std::size_t> g_tracked{0};
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

// Not recursive: code that holds it must not allocate or free, or the thread would wait for
// itself.
class SpinLock {
  public:
    SpinLock() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinLock() { g_lock.clear(std::memory_order_release); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;
};

// The low four bits are dropped because glibc aligns blocks to 16 bytes on 64-bit targets and they
// would all be zero. The mask stands in for a modulo, so kSlots must be a power of two.
std::size_t SlotOf(std::uintptr_t address) {
    return static_cast<std::size_t>((address >> 4) * 0x9E3779B97F4A7C15ull) & (kSlots - 1);
}

void Track(void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    SpinLock lock;
    std::size_t slot = SlotOf(address);
    while (g_slots[slot] != 0)
        slot = (slot + 1) & (kSlots - 1);
    g_slots[slot] = address;
    g_tracked.fetch_add(1, std::memory_order_relaxed);
}

// Removes `block` from the set; backward-shift deletion keeps every probe
// chain whole without tombstones.
void Untrack(void* block) {
    // Lets frees skip the lock while nothing is tracked, which matters because every free in the
    // process comes through here.
    if (block == nullptr || g_tracked.load(std::memory_order_relaxed) == 0)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    SpinLock lock;
    std::size_t slot = SlotOf(address);
    while (g_slots[slot] != address) {
        if (g_slots[slot] == 0)
            return; // not allocated while armed
        slot = (slot + 1) & (kSlots - 1);
    }
    g_slots[slot] = 0;
    g_tracked.fetch_sub(1, std::memory_order_relaxed);
    for (std::size_t next = (slot + 1) & (kSlots - 1); g_slots[next] != 0;
         next = (next + 1) & (kSlots - 1)) {
        // With the gap at slot 5 and an entry at 6, a home of 5 moves it back, since a probe from
        // 5 would stop at the gap; a home of 6 leaves it. When the run wraps past the end of the
        // table, next is smaller than slot and the second form of the test applies.
        const std::size_t home = SlotOf(g_slots[next]);
        // Move the entry back when its home does not lie in (slot, next].
        const bool homeBetween =
            slot <= next ? (home > slot && home <= next) : (home > slot || home <= next);
        if (!homeBetween) {
            g_slots[slot] = g_slots[next];
            g_slots[next] = 0;
            slot = next;
        }
    }
}

// Dynamic symbol prefixes of functions inside which no allocation is failed.
const char* const* g_sparedPrefixes = nullptr;
// Parts of library file names whose allocations are not tracked.
const char* const* g_untrackedLibraries = nullptr;
const char* g_trackedLibrary = nullptr;

// The list ends at a null pointer; a null list matches nothing.
bool StartsWithAny(const char* text, const char* const* prefixes) {
    for (const char* const* prefix = prefixes; prefix != nullptr && *prefix != nullptr; ++prefix)
        if (std::strncmp(text, *prefix, std::strlen(*prefix)) == 0)
            return true;
    return false;
}

bool ContainsAny(const char* text, const char* const* parts) {
    for (const char* const* part = parts; part != nullptr && *part != nullptr; ++part)
        if (std::strstr(text, *part) != nullptr)
            return true;
    return false;
}

// At most one of the two is set, as either finding ends the walk.
struct StackFacts {
    bool spared = false;
    bool untracked = false;
};

// Called for each frame from the innermost outwards; any result but _URC_NO_REASON stops the walk.
// A spared function is therefore noticed only if no frame of a tracked or untracked library lies
// further in.
_Unwind_Reason_Code CheckFrame(struct _Unwind_Context* context, void* out) {
    auto& facts = *static_cast<StackFacts*>(out);
    Dl_info info{};
    const auto pc = reinterpret_cast<void*>(_Unwind_GetIP(context));
    if (dladdr(pc, &info) == 0)
        return _URC_NO_REASON;
    if (info.dli_sname != nullptr && StartsWithAny(info.dli_sname, g_sparedPrefixes)) {
        facts.spared = true;
        return _URC_END_OF_STACK;
    }
    if (info.dli_fname != nullptr) {
        // The innermost library of interest decides whose block it is.
        if (g_trackedLibrary != nullptr && std::strstr(info.dli_fname, g_trackedLibrary) != nullptr)
            return _URC_END_OF_STACK;
        if (ContainsAny(info.dli_fname, g_untrackedLibraries)) {
            facts.untracked = true;
            return _URC_END_OF_STACK;
        }
    }
    return _URC_NO_REASON;
}

// The walk is costly, so it is skipped when neither list is set; a tracked library alone changes
// nothing.
StackFacts ExamineStack() {
    StackFacts facts;
    if (g_sparedPrefixes != nullptr || g_untrackedLibraries != nullptr)
        _Unwind_Backtrace(&CheckFrame, &facts);
    return facts;
}

// What to do with one allocation of the calling thread.
enum class Decision {
    Pass,  // not armed, spared or untracked: not failed, not tracked
    Track, // armed: succeeds and is tracked
    Fail,  // armed: fails
};

// Counts one allocation of the calling thread and decides its fate.
Decision Decide() {
    ThreadArming& arming = t_arming;
    if (!arming.armed || arming.deciding)
        return Decision::Pass;
    // The unwinder may allocate itself. Such a nested call passes uncounted instead of starting
    // another walk.
    arming.deciding = true;
    const StackFacts facts = ExamineStack();
    arming.deciding = false;
    const bool spared = facts.spared;
    const std::size_t number = ++arming.count;
    const bool due =
        arming.failAt != 0 &&
        (arming.mode == Mode::FailOnlyNth ? number == arming.failAt : number >= arming.failAt);
    // A due allocation that is spared uses up its number: with FailOnlyNth and failAt 3, a spared
    // third allocation means that nothing fails in this run.
    if (spared) {
        if (due)
            ++arming.spared;
        return Decision::Pass;
    }
    if (due) {
        arming.failed = true;
        return Decision::Fail;
    }
    // Looked at only after the failure test, so an untracked library's allocation can still be
    // failed; it is just kept out of the set.
    return facts.untracked ? Decision::Pass : Decision::Track;
}

void* Finish(Decision decision, void* block) {
    if (block != nullptr && decision == Decision::Track)
        Track(block);
    return block;
}

} // namespace

// Resets the calling thread's counters but not the shared set, which keeps blocks from earlier
// armings until they are freed or forgotten.
void Arm(Mode mode, std::size_t failAt) {
    t_arming.mode = mode;
    t_arming.failAt = failAt;
    t_arming.count = 0;
    t_arming.spared = 0;
    t_arming.failed = false;
    t_arming.armed = true;
}

// The counters stay readable until the next Arm.
void Disarm() {
    t_arming.armed = false;
}

std::size_t FailAt() {
    return t_arming.failAt;
}

std::size_t AllocationCount() {
    return t_arming.count;
}

bool FailureReached() {
    return t_arming.failed;
}

std::size_t SparedCount() {
    return t_arming.spared;
}

// Only the pointer is kept, so the array and its strings must outlive its use. It is read without
// a lock: set it before any thread is armed.
void SpareAllocationsInside(const char* const* symbolPrefixes) {
    g_sparedPrefixes = symbolPrefixes;
}

void TrackOnlyBlocksOf(const char* trackedLibrary, const char* const* untrackedLibraries) {
    g_trackedLibrary = trackedLibrary;
    g_untrackedLibraries = untrackedLibraries;
}

std::size_t LiveArmedBlocks() {
    return g_tracked.load(std::memory_order_relaxed);
}

// Blocks still alive are not freed; a later free finds no entry for them and goes straight on to
// glibc.
void ForgetArmedBlocks() {
    SpinLock lock;
    std::memset(g_slots, 0, sizeof g_slots);
    g_tracked.store(0, std::memory_order_relaxed);
}

} // namespace failing_allocator

using failing_allocator::Decide;
using failing_allocator::Decision;
using failing_allocator::Finish;
using failing_allocator::Untrack;

// ---- the C allocation functions ----

extern "C" void* malloc(std::size_t size) {
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return Finish(decision, __libc_malloc(size));
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return Finish(decision, __libc_calloc(count, size));
}

extern "C" void* realloc(void* block, std::size_t size) {
    // Handed on before Decide, so the request is counted once, by malloc.
    if (block == nullptr)
        return malloc(size);
    // glibc frees the block here, so this is no allocation and is neither counted nor failed.
    if (size == 0) {
        Untrack(block);
        return __libc_realloc(block, 0);
    }
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr; // the old block stays as it was
    }
    // Must come before the call: once glibc releases the old address, another thread may receive
    // and track it, and a late removal would take out that thread's entry. The result is tracked
    // afresh, only if this thread is armed now.
    Untrack(block);
    return Finish(decision, __libc_realloc(block, size));
}

extern "C" void free(void* block) {
    // Before the release, for the same reason as in realloc.
    Untrack(block);
    __libc_free(block);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return Finish(decision, __libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

// Reports failure by its return value and leaves *out untouched. The bit test accepts powers of
// two only: 16 & 15 is 0, while 24 & 23 is 16 and gives EINVAL.
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}

extern "C" void* valloc(std::size_t size) {
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return Finish(decision, __libc_valloc(size));
}

extern "C" void* pvalloc(std::size_t size) {
    const Decision decision = Decide();
    if (decision == Decision::Fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return Finish(decision, __libc_pvalloc(size));
}

// ---- the global operator new and delete ----

namespace {

// operator new must return a distinct non-null pointer even for size 0, hence the one byte.
void* AllocateOrNull(std::size_t size) {
    return malloc(size == 0 ? 1 : size);
}

void* AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) {
    return memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Turns an injected failure into the exception that callers of the throwing forms expect; the
// nothrow forms pass the null on.
void* AllocateOrThrow(std::size_t size) {
    if (void* block = AllocateOrNull(size))
        return block;
    throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    if (void* block = AllocateAlignedOrNull(size, alignment))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAlignedOrNull(size, alignment);
}

// All the delete forms end in free and ignore size and alignment, since glibc's free also takes
// blocks from memalign.
void operator delete(void* block) noexcept {
    free(block);
}
void operator delete[](void* block) noexcept {
    free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    free(block);
}
