/*
 * Hands the host the member document as wide text built from the service and passed on through
 * g_strMemberInfo, with kGeneralErrorDocument as the guard's fallback.
 */
#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/FailureResults.h"
#include "../frame/ResultBuffers.h"
#include "../frame/TextBoundary.h"
#include "../startup/MemberServiceHandle.h"
#include "MemberInfoJson.h"

extern "C" const char* GetMemberInfo(void) {
    return GuardExport<const char*>(kGeneralErrorDocument, [] {
        return HandOutText(g_strMemberInfo, BuildMemberInfoJson(RequireMemberService()));
    });
}
