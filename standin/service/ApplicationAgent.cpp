/*
 * Runs and queries the agent loop for the host; BeginCall comes first, so a call the scenario
 * makes fail never reaches the loop.
 */
#include "DorvMemberWebService.h"

#include "AgentLoop.h"
#include "StandInState.h"

using dorv_standin::Operation;
using dorv_standin::StandInState;

void CDorvQApplicationAgent::Start() {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::Start);
    dorv_standin::RunAgentLoop(state.scenario().startupMs);
}

bool CDorvQApplicationAgent::IsStartingUp() {
    StandInState::Get().BeginCall(Operation::IsStartingUp);
    return dorv_standin::AgentStartingUp();
}
