// The stand-in's process-wide state: the scenario, the call log, the login
// state and how often each operation was called. Made on first use of any
// operation, from the environment read that once.
#pragma once

#include "CallLog.h"
#include "Operation.h"
#include "Scenario.h"

#include <array>
#include <atomic>

namespace dorv_standin {

class StandInState {
  public:
    // The one state of the process; the first call reads DORV_STANDIN_SCENARIO
    // and DORV_STANDIN_LOG.
    static StandInState& Get();

    const Scenario& scenario() const { return m_scenario; }

    // Logs the call, then raises std::runtime_error when the scenario makes
    // this call of the operation fail.
    void BeginCall(Operation op, const LogArgs& args = LogArgs());

    bool LoggedIn() const { return m_loggedIn.load(std::memory_order_acquire); }
    void SetLoggedIn(bool loggedIn) { m_loggedIn.store(loggedIn, std::memory_order_release); }

  private:
    StandInState(const std::string& scenarioPath, const std::string& logPath);

    const Scenario m_scenario;
    CallLog m_log;
    std::atomic<bool> m_loggedIn;
    std::array<std::atomic<long long>, kOperationCount> m_calls{};
};

} // namespace dorv_standin
