#include "ThrowRecorder.h"

#include <dlfcn.h>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

std::mutex g_mutex;
bool g_recording = false;
std::vector<std::string>* g_messages = new std::vector<std::string>;

void Record(void* object, std::type_info* type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_recording)
        return;
    // Asks the runtime whether a handler for std::exception would take it.
    void* adjusted = object;
    if (typeid(std::exception).__do_catch(type, &adjusted, 1))
        g_messages->push_back(static_cast<std::exception*>(adjusted)->what());
    else
        g_messages->push_back(std::string("(not a std::exception: ") + type->name() + ")");
}

} // namespace

void StartRecordingThrows() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages->clear();
    g_recording = true;
}

std::vector<std::string> RecordedThrows() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *g_messages;
}

// Every module's throw binds to this definition; it records, then hands the
// exception to the runtime's own __cxa_throw.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const Throw runtimeThrow = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    Record(object, type);
    runtimeThrow(object, type, destroy);
    __builtin_unreachable();
}
