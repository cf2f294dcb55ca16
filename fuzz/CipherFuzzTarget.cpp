// The cipher against OpenSSL's RC4 on arbitrary bytes and keys, and
// EncryptStringRC4 against the same on arbitrary text under the build key.
#define OPENSSL_API_COMPAT 0x10100000L
#include "DorvKestrinMemberServiceSDK.h"
#include "Utf8Model.h"
#include "cipher/RC4Crypt.h"
#include "cipher/RC4Key.h"

#include <openssl/rc4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string OpenSslRc4(const std::string& key, const std::string& text) {
    RC4_KEY schedule;
    RC4_set_key(&schedule, static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(key.data()));
    std::string out(text.size(), '\0');
    RC4(&schedule, text.size(), reinterpret_cast<const unsigned char*>(text.data()),
        reinterpret_cast<unsigned char*>(&out[0]));
    return out;
}

std::string UpperHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

std::string BuildKey() {
    std::string key;
    for (const DorvWideChar* unit = g_wszRC4Key; *unit != 0; ++unit)
        key.push_back(static_cast<char>(*unit));
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The kernel: the first byte says how long the key is (at least 1).
    const std::size_t keyLength = std::min<std::size_t>(1 + data[0], size - 1);
    if (keyLength >= 1) {
        const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
        const std::string text(reinterpret_cast<const char*>(data + 1 + keyLength),
                               size - 1 - keyLength);
        std::unique_ptr<unsigned char[]> keyCopy(new unsigned char[keyLength]);
        std::memcpy(keyCopy.get(), key.data(), keyLength);
        std::unique_ptr<unsigned char[]> textCopy(new unsigned char[text.size()]);
        std::memcpy(textCopy.get(), text.data(), text.size());
        // Never a null output, which the kernel refuses even for no bytes.
        std::unique_ptr<unsigned char[]> out(new unsigned char[text.size() + 1]);
        std::uint32_t count = 0;
        if (RC4Crypt(textCopy.get(), static_cast<std::uint32_t>(text.size()), keyCopy.get(),
                     static_cast<std::uint32_t>(keyLength), out.get(), &count) != -1 ||
            count != text.size() ||
            std::string(reinterpret_cast<const char*>(out.get()), count) != OpenSslRc4(key, text))
            std::abort();
    }

    // The export: the whole input as a NUL-terminated text in an exact-size buffer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::size_t length = std::strlen(text.get());
    std::u16string units;
    const bool accepted =
        fuzz_model::DecodeModel(reinterpret_cast<const std::uint8_t*>(text.get()), length, units);
    const char* result = EncryptStringRC4(text.get());
    std::string expected;
    if (accepted)
        expected = UpperHex(OpenSslRc4(BuildKey(), fuzz_model::CipherBytesModel(units)));
    if (expected != result) {
        std::fprintf(stderr, "EncryptStringRC4 gave %s, expected %s\n", result, expected.c_str());
        std::abort();
    }
    return 0;
}
