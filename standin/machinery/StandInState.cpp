#include "StandInState.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace dorv_standin {

namespace {

#if defined(_WIN32)
// The process's own environment block: the C runtime's getenv reads a copy
// made when the runtime loaded, which misses what a host (Node's process.env,
// Python's os.environ) set after that. The ANSI form, as the file is opened.
std::string Environment(const char* name) {
    std::string value(256, '\0');
    for (;;) {
        const DWORD size =
            ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (size == 0)
            return std::string();
        if (size < value.size()) {
            value.resize(size);
            return value;
        }
        value.resize(size);
    }
}
#else
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
#endif

} // namespace

StandInState::StandInState(const std::string& scenarioPath, const std::string& logPath)
    : m_scenario(LoadScenario(scenarioPath)), m_log(logPath), m_loggedIn(m_scenario.loggedIn) {}

StandInState& StandInState::Get() {
    // Never destroyed: the agent thread may still log or poll while the
    // process runs its exit handlers.
    static StandInState* const state =
        new StandInState(Environment("DORV_STANDIN_SCENARIO"), Environment("DORV_STANDIN_LOG"));
    return *state;
}

void StandInState::BeginCall(Operation op, const LogArgs& args) {
    m_log.Write(OperationName(op), args);
    const std::size_t index = static_cast<std::size_t>(op);
    const long long answers = m_scenario.answersBeforeRaising[index];
    const long long call = m_calls[index].fetch_add(1, std::memory_order_relaxed) + 1;
    if (answers >= 0 && call > answers)
        throw std::runtime_error("stand-in service: " + std::string(OperationName(op)) +
                                 " fails, as the scenario asks");
}

} // namespace dorv_standin
