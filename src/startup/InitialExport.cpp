/*
 * Gives C callers the entry point that starts the service.
 */
#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/TextBoundary.h"
#include "StartMemberService.h"

extern "C" bool Initial(const char* application) {
    return GuardExport(false, [&] {
        // Tested before the argument is converted, so a repeat call ignores its text.
        if (IsMemberServiceStarted())
            return true;
        return StartMemberService(TakeTextArgument(application));
    });
}
