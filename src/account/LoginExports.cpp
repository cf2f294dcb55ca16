// Login poll, login-result callback, login state and logout.
#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/ReleaseStore.h"
#include "../frame/TextBoundary.h"
#include "../startup/MemberServiceHandle.h"
#include "LoginCallbackRelay.h"
#include "TraceLines.h"

extern "C" bool LoginPolling(const char* login_text) {
    return GuardExport(false, [&] {
        const DorvWideString text = TakeTextArgument(login_text);
        RequireMemberService().MemberLogInPollingAsync(text, 200000, 3000, false);
        return true;
    });
}

extern "C" bool SetLoginCallback(DorvLoginResultCallback callback) {
    return GuardExport(false, [&] {
        WriteTraceLine("GetLoginCallback");
        WriteTraceLine("SetLoginResultCallback");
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
