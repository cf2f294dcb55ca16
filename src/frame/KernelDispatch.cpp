/*
 * Asks the processor once, at load, for its widest form and keeps that as the ceiling for later
 * limits.
 */
#include "frame/KernelDispatch.h"

namespace kestrin {
namespace {

KernelSet BestKernels() {
#if KESTRIN_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return KernelSet::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return KernelSet::Ssse3;
#if defined(__SSE2__)
    return KernelSet::Sse2;
#endif
#endif
    return KernelSet::Portable;
}

const KernelSet g_bestKernels = BestKernels();

} // namespace

// Must stay below g_bestKernels, since initialisation follows definition order.
std::atomic<KernelSet> g_activeKernels{g_bestKernels};

void LimitKernels(KernelSet widest) {
    // Asking for Avx2 where the best is Ssse3 stores Ssse3.
    g_activeKernels.store(widest < g_bestKernels ? widest : g_bestKernels,
                          std::memory_order_relaxed);
}

} // namespace kestrin
