#include "startup/LibraryPin.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

namespace kestrin {

void PinLibraryInMemory() {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&PinLibraryInMemory), &module))
        throw std::runtime_error("cannot pin the library in memory");
}

} // namespace kestrin

#else
#include <dlfcn.h>

namespace kestrin {

void PinLibraryInMemory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinLibraryInMemory), &info) == 0 ||
        info.dli_fname == nullptr)
        throw std::runtime_error("cannot find the library's own path");
    // A further reference that is never released, marked never to be deleted.
    if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
        // The loader keeps the failure's message for this thread until it is
        // read; read it (and once more, which frees it) so that the failure
        // leaves nothing allocated.
        while (dlerror() != nullptr) {
        }
        throw std::runtime_error("cannot pin the library in memory");
    }
}

} // namespace kestrin
#endif
