#include "frame/KernelDispatch.h"

#include <atomic>

namespace kestrin {
namespace {

std::atomic<KernelSet> g_widest{KernelSet::Avx2};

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

} // namespace

KernelSet ActiveKernels() {
    static const KernelSet best = BestKernels();
    const KernelSet widest = g_widest.load(std::memory_order_relaxed);
    return widest < best ? widest : best;
}

void LimitKernels(KernelSet widest) {
    g_widest.store(widest, std::memory_order_relaxed);
}

} // namespace kestrin
