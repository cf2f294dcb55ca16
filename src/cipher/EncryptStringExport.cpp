/*
 * Gives C callers the text cipher: the host's text becomes a byte view, which is encrypted under
 * the build key inside the export guard.
 */
#include "DorvKestrinMemberServiceSDK.h"

#include "cipher/TextCipher.h"
#include "frame/ExportBarrier.h"
#include "frame/TextBoundary.h"

#include <string_view>

using namespace kestrin;

extern "C" const char* EncryptStringRC4(const char* text) {
    return GuardExport<const char*>(kEmptyTextResult, [&] {
        const std::string_view bytes = TakeTextBytes(text);
        // The first call also prepares the build key here, within the guard; later calls reuse it
        // and skip the key schedule.
        return EncryptTextToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                BuildRC4Key(), g_encryptedString);
    });
}
