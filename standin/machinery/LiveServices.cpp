#include "LiveServices.h"

#include "ForkSafety.h"

#include <mutex>
#include <unordered_map>

namespace dorv_standin {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const CDorvMemberWebService*, std::uint64_t> serials;
    std::uint64_t lastSerial = 0;
};

// Never destroyed: a poll may report while the process runs its exit handlers.
Registry& TheRegistry() {
    static Registry* const registry = [] {
        auto* made = new Registry;
        KeepFreeAcrossFork(made->mutex);
        return made;
    }();
    return *registry;
}

} // namespace

std::uint64_t AddLiveService(const CDorvMemberWebService* service) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const std::uint64_t serial = ++registry.lastSerial;
    registry.serials[service] = serial;
    return serial;
}

void RemoveLiveService(const CDorvMemberWebService* service) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.serials.erase(service);
}

std::uint64_t SerialOf(const CDorvMemberWebService* service) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.serials.find(service);
    return found != registry.serials.end() ? found->second : 0;
}

PFN_LoginResultCallback LiveLoginCallback(CDorvMemberWebService* service, std::uint64_t serial) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.serials.find(service);
    if (found == registry.serials.end() || found->second != serial)
        return nullptr;
    // The SDK stores the slot with a release store from its own thread.
    return __atomic_load_n(&service->m_pfnLoginResultCallback, __ATOMIC_ACQUIRE);
}

} // namespace dorv_standin
