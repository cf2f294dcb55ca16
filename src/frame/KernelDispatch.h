// The one run-time choice of vector forms that every byte kernel of the
// library follows (the UTF-8 check and conversion, the hexadecimal digits, the
// cipher's fused pass, the document's escaping): the widest form the processor
// has, up to a limit that tests lower to run every form on every machine.
#pragma once

#include <atomic>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// SSE2 is part of every x86-64 processor; SSSE3 and AVX2 are asked of the
// processor at run time, and their kernels are built with target attributes.
#define KESTRIN_X86_KERNELS 1
#endif

namespace kestrin {

// The forms, from the plainest to the widest. Sse2 kernels run wherever the
// set is Sse2 or wider.
enum class KernelSet { Portable, Sse2, Ssse3, Avx2 };

// The forms in use, set when the library is loaded (before that, Portable).
extern std::atomic<KernelSet> g_activeKernels;

// The forms in use: the best the processor has, up to the limit below. Read
// inline, since the short kernels ask it on every call.
inline KernelSet ActiveKernels() {
    return g_activeKernels.load(std::memory_order_relaxed);
}

// Makes every kernel use no form wider than `widest` (Portable: the portable
// forms only); Avx2 lifts the limit. For tests and benchmarks.
void LimitKernels(KernelSet widest);

} // namespace kestrin
