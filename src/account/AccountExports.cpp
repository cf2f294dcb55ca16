// The exports of the member account: the login poll and its callback, login
// state and logout, the member and machine identifiers, the member
// information document, the connectivity probe and the proxy-dialog switch.
// Each is the barrier around a hand-over to the service or a kernel.
#include "DorvKestrinMemberServiceSDK.h"

#include "account/LoginCallback.h"
#include "account/MemberInfoJson.h"
#include "frame/ExportBarrier.h"
#include "frame/ReleaseStore.h"
#include "frame/TextBoundary.h"
#include "service/DorvNetworkCenter.h"
#include "startup/StartMemberService.h"

using namespace kestrin;

extern "C" bool LoginPolling(const char* login_text) {
    return GuardExport(false, [&] {
        const DorvWideString text = TakeTextArgument(login_text);
        RequireMemberService().MemberLogInPollingAsync(text, 200000, 3000, false);
        return true;
    });
}

extern "C" bool SetLoginCallback(DorvLoginResultCallback callback) {
    return GuardExport(false, [&] {
        WriteTraceLine("GetLoginCallback\n");
        WriteTraceLine("SetLoginResultCallback\n");
        CDorvMemberWebService& service = RequireMemberService();
        // The service reads its slot on its own thread; publish it atomically.
        // It always holds the relay, which calls the host's function.
        StoreRelease(&service.m_pfnLoginResultCallback, &RelayLoginResult);
        RelayLoginResultsTo(callback);
        return true;
    });
}

extern "C" bool IsLogin(void) {
    return GuardExport(false, [] { return RequireMemberService().IsMemberLogIn(); });
}

extern "C" bool MemberLogout(void) {
    return GuardExport(false, [] { return CDorvMemberWebService::MemberLogOut(); });
}

extern "C" const char* GetUserMemberID(void) {
    return GuardExport<const char*>(kEmptyTextResult, [] {
        return HandOutText(g_strUserMemberID, RequireMemberService().GetMemberIDByToken());
    });
}

extern "C" const char* GetMachineId(void) {
    return GuardExport<const char*>(kEmptyTextResult, [] {
        // Virtual: the class of the service object decides which one runs.
        return HandOutText(g_strMachineId, RequireMemberService().GetMachineID());
    });
}

extern "C" const char* GetMemberInfo(void) {
    return GuardExport<const char*>(kGeneralErrorDocument, [] {
        return HandOutText(g_strMemberInfo, BuildMemberInfoJson(RequireMemberService()));
    });
}

extern "C" bool CheckInternetConnection(void) {
    return GuardExport(
        false, [] { return CDorvMemberWebService::CheckInternetConnection(10000, false, true); });
}

extern "C" bool SetUsingExternalProxyDialog(bool enabled) {
    // The network layer reads the flag on threads of its own.
    StoreRelease(&CDorvNetworkCenter::ms_bUsingExternalProxyDialog, enabled);
    return true;
}
