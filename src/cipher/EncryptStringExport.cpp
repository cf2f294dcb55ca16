#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/TextBoundary.h"
#include "EncryptRC4ToHex.h"
#include "RC4Key.h"

extern "C" const char* EncryptStringRC4(const char* text) {
    return GuardExport<const char*>(kEmptyTextResult, [&] {
        const DorvWideString wide = TakeTextArgument(text);
        const DorvWideString hex = EncryptRC4ToHex(wide.c_str(), g_wszRC4Key);
        // The cipher also answers empty when it could not get a buffer or the
        // text is too long: only a text that is empty up to its first zero
        // unit has the empty text as its result; anything else is a failure
        // and must leave the result buffer as it was.
        if (hex.empty() && wide.c_str()[0] != 0)
            return static_cast<const char*>(kEmptyTextResult);
        return HandOutText(g_strEncryptedString, hex);
    });
}
