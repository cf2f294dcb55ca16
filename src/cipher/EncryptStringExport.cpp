#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/FailureResults.h"
#include "../frame/ResultBuffers.h"
#include "../frame/TextBoundary.h"
#include "EncryptRC4ToHex.h"
#include "RC4Key.h"

extern "C" const char* EncryptStringRC4(const char* text) {
    return GuardExport<const char*>(kEmptyTextResult, [&] {
        const DorvWideString wide = TakeTextArgument(text);
        return HandOutText(g_strEncryptedString, EncryptRC4ToHex(wide.c_str(), g_wszRC4Key));
    });
}
