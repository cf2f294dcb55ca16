// Publishes a value that another thread reads: a store with release ordering
// into a plain field that the service's own code also reads (so std::atomic
// cannot be used on it).
#pragma once

#include <cstring>
#include <type_traits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace kestrin {

template <typename T> void StoreRelease(T* slot, T value) {
    static_assert(std::is_trivially_copyable_v<T>, "a plain value");
#if defined(_MSC_VER) && !defined(__clang__)
    // The interlocked exchanges are full barriers, so release ordering holds.
    if constexpr (sizeof(T) == 1) {
        char bits;
        std::memcpy(&bits, &value, sizeof bits);
        _InterlockedExchange8(reinterpret_cast<volatile char*>(slot), bits);
    } else {
        static_assert(sizeof(T) == 8, "a byte or a pointer");
        __int64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        _InterlockedExchange64(reinterpret_cast<volatile __int64*>(slot), bits);
    }
#else
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
#endif
}

} // namespace kestrin
