// The member identifier and the machine identifier as text results.
#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/FailureResults.h"
#include "../frame/ResultBuffers.h"
#include "../frame/TextBoundary.h"
#include "../startup/MemberServiceHandle.h"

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
