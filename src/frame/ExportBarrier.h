// The one barrier between the library's C++ work and the C boundary: every
// export that can fail runs its work through GuardExport, which turns any
// exception into the export's failure result, so nothing is ever thrown into
// a host. (SetUsingExternalProxyDialog only stores a flag: it has none.)
#pragma once

#include <utility>

namespace kestrin {

template <typename Result, typename Work>
Result GuardExport(Result failureResult, Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return failureResult;
    }
}

} // namespace kestrin
