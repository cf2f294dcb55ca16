// A process-wide allocator for memory-exhaustion tests. This file's .cpp
// replaces the global operator new and delete in all their forms and the C
// allocation functions (malloc, calloc, realloc, free, memalign and friends),
// forwarding to glibc's allocator. The shared libraries loaded into the test
// executable bind to these definitions as well.
//
// Failures are armed for the calling thread only: the agent thread of the
// service allocates too, and a failure there is not the caller's to survive.
// While armed, allocations of that thread are counted and every block they
// yield is tracked until it is freed, on whichever thread, so a test can see
// what an export left allocated.
#pragma once

#include <cstddef>

namespace failing_allocator {

enum class Mode {
    FailOnlyNth,     // allocation N fails, the ones after it succeed again
    FailNthAndLater, // allocation N and every later one fail
};

// Arms the calling thread: its allocations are counted from 1 and fail as
// `mode` says. `failAt` 0 never fails (a counting run).
void Arm(Mode mode, std::size_t failAt);

// Disarms the calling thread.
void Disarm();

// The N the calling thread was last armed with.
std::size_t FailAt();

// Allocations the armed thread asked for since Arm.
std::size_t AllocationCount();

// True when an allocation was failed since Arm.
bool FailureReached();

// Allocations from inside spared code that were due to fail but were let
// through (see SpareAllocationsInside).
std::size_t SparedCount();

// Leaves alone (never fails, counts or tracks) every allocation made while a
// function whose dynamic symbol name starts with one of `symbolPrefixes` (a
// null-terminated list that must stay valid) is on the calling thread's
// stack: for code outside this project that does not survive a failed
// allocation, and whose blocks are its own affair.
void SpareAllocationsInside(const char* const* symbolPrefixes);

// Charges each block to the innermost library on the stack, when it asked for
// it, that is `trackedLibrary` or one of `untrackedLibraries` (parts of file
// names; the list must stay valid), and tracks only the blocks not charged to
// an untracked one. Such blocks may still be failed.
void TrackOnlyBlocksOf(const char* trackedLibrary, const char* const* untrackedLibraries);

// Blocks allocated while armed that are still live.
std::size_t LiveArmedBlocks();

// Forgets every tracked block (they stay allocated); for blocks that are
// meant to outlive the call, such as those of a thread that was started.
void ForgetArmedBlocks();

// Arms for the lifetime of the object.
class ArmedScope {
  public:
    ArmedScope(Mode mode, std::size_t failAt) { Arm(mode, failAt); }
    ~ArmedScope() { Disarm(); }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

} // namespace failing_allocator
