#include "DorvMemberWebService.h"

#include "LiveServices.h"
#include "LoginPoll.h"
#include "StandInState.h"

using dorv_standin::LogArgs;
using dorv_standin::Operation;
using dorv_standin::StandInState;

CDorvMemberWebService::CDorvMemberWebService(DorvWideString strApplication, bool bFlag,
                                             std::int32_t nTimeoutMs, std::int32_t nMode) {
    // A throw here means the destructor never runs, so the object is added to the live services
    // only afterwards; added earlier, it would stay listed after its death.
    StandInState::Get().BeginCall(
        Operation::Constructor,
        LogArgs().Text(strApplication).Bool(bFlag).Int(nTimeoutMs).Int(nMode));
    dorv_standin::AddLiveService(this);
}

CDorvMemberWebService::~CDorvMemberWebService() {
    dorv_standin::RemoveLiveService(this);
}

bool CDorvMemberWebService::IsMemberLogIn() {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::IsMemberLogIn);
    return state.LoggedIn();
}

bool CDorvMemberWebService::MemberLogOut() {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::MemberLogOut);
    const bool loggedOut = state.scenario().logoutResult;
    // With logoutResult false the login state stays as it was, and IsMemberLogIn keeps its answer.
    if (loggedOut)
        state.SetLoggedIn(false);
    return loggedOut;
}

void CDorvMemberWebService::MemberLogInPollingAsync(const DorvWideString& strLoginText,
                                                    std::int32_t nTotalMs, std::int32_t nIntervalMs,
                                                    bool bFlag) {
    // Both times and the flag reach only the log; the poll is given just this object and the text.
    StandInState::Get().BeginCall(
        Operation::MemberLogInPollingAsync,
        LogArgs().Text(strLoginText).Int(nTotalMs).Int(nIntervalMs).Bool(bFlag));
    dorv_standin::StartLoginPoll(this, strLoginText);
}

bool CDorvMemberWebService::CheckInternetConnection(std::int32_t nTimeoutMs, bool bFlagA,
                                                    bool bFlagB) {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::CheckInternetConnection,
                    LogArgs().Int(nTimeoutMs).Bool(bFlagA).Bool(bFlagB));
    return state.scenario().internet;
}

DorvWideString CDorvMemberWebService::GetMemberIDByToken() {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::GetMemberIDByToken);
    return dorv_standin::ServiceText(state.scenario().memberId);
}

DorvWideString CDorvMemberWebService::GetMachineID() {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::GetMachineID);
    return dorv_standin::ServiceText(state.scenario().machineId);
}

EWSResult CDorvMemberWebService::GetMemberLoginInfo(_CMemberLoginInfo& info, bool bFlagA,
                                                    bool bFlagB, std::uint32_t nTimeoutMs) {
    StandInState& state = StandInState::Get();
    state.BeginCall(Operation::GetMemberLoginInfo,
                    LogArgs().Bool(bFlagA).Bool(bFlagB).Int(nTimeoutMs));
    const std::int32_t result = state.scenario().loginInfoResult;
    if (result == eWSResult_Success) {
        const auto& texts = state.scenario().loginInfo;
        std::size_t i = 0;
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault)                                          \
    info.member = dorv_standin::ServiceText(texts[i++]);
#include "MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
    }
    return static_cast<EWSResult>(result);
}
