#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/TextBoundary.h"
#include "EncryptRC4ToHex.h"

#include <stdexcept>
#include <string>

extern "C" const char* EncryptStringRC4(const char* text) {
    return GuardExport<const char*>(kEmptyTextResult, [&] {
        if (text == nullptr)
            throw std::invalid_argument("null text argument");
        std::string hex = EncryptTextToHex(text, BuildRC4Key());
        // The new text is complete: only now does it take the buffer's place,
        // and the previous one goes when `hex` does.
        g_strEncryptedString.swap(hex);
        return g_strEncryptedString.c_str();
    });
}
