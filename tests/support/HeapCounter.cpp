/*
 * Defines malloc and its family over glibc's allocator and keeps two process-wide atomic totals,
 * the bytes held and their peak. New blocks pass through Counted and freed ones through Uncount;
 * both measure with malloc_usable_size, so what is added for a block is what is later taken off.
 */
#include "HeapCounter.h"

#include <atomic>
#include <cerrno>
#include <malloc.h>

// glibc's allocator under its internal names.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* Counted(void* block) {
    if (block != nullptr) {
        const std::size_t live =
            g_live.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
        std::size_t peak = g_peak.load();
        // A failed exchange reloads peak, so the loop ends once this value is stored or another
        // thread has stored one at least as high.
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
        }
    }
    return block;
}

void Uncount(void* block) {
    if (block != nullptr)
        g_live.fetch_sub(malloc_usable_size(block));
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    return Counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    return Counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
    if (block == nullptr)
        return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    // Read now, because after a successful __libc_realloc the old block may no longer be touched.
    const std::size_t before = malloc_usable_size(block);
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr)
        return nullptr; // the old block stays, and stays counted
    // Taken off first, so the old and new sizes do not both count towards the peak.
    g_live.fetch_sub(before);
    return Counted(moved);
}

void free(void* block) {
    // Has to come first: the block's size cannot be read once it is freed.
    Uncount(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

} // extern "C"

std::size_t HeapBytesLive() {
    return g_live.load();
}

std::size_t HeapBytesPeak() {
    return g_peak.load();
}

void ResetHeapPeak() {
    g_peak.store(g_live.load());
}
