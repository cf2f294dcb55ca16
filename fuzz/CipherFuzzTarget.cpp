// The cipher against OpenSSL's RC4 on arbitrary bytes and keys, cut into two
// calls anywhere; EncryptStringRC4 against the same on arbitrary text under
// the build key; and the library's routes (the fused pass, the rewrite of
// text that is not well-formed) against the route through the wide form and
// Qt, with the byte kernels in each of their forms.
#define OPENSSL_API_COMPAT 0x10100000L
#include "CipherRoutes.h"
#include "DorvKestrinMemberServiceSDK.h"
#include "TestSupport.h"
#include "Utf8Model.h"
#include "cipher/RC4Crypt.h"
#include "cipher/RC4Key.h"
#include "cipher/TextCipher.h"
#include "frame/KernelDispatch.h"
#include "frame/Utf8Converter.h"

#include <openssl/rc4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using namespace kestrin;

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

using test_support::PlainHex;

[[noreturn]] void Mismatch(const char* what, const std::string& got, const std::string& expected) {
    std::fprintf(stderr, "%s gave %s, expected %s\n", what, got.c_str(), expected.c_str());
    std::abort();
}

// The kernel: the first byte says how long the key is (at least 1), the
// second where the text is cut into two calls.
void CheckKernel(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return;
    const std::size_t keyLength = std::min<std::size_t>(1 + data[0], size - 2);
    if (keyLength == 0)
        return;
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    const std::size_t textLength = size - 2 - keyLength;
    // Exact-size copies, so that a read past either end is caught.
    std::unique_ptr<unsigned char[]> text(new unsigned char[textLength + 1]);
    std::memcpy(text.get(), data + 2 + keyLength, textLength);
    std::unique_ptr<unsigned char[]> out(new unsigned char[textLength + 1]);
    const std::size_t split = textLength == 0 ? 0 : data[1] % (textLength + 1);
    RC4State state;
    RC4Schedule(reinterpret_cast<const unsigned char*>(key.data()), keyLength, state);
    RC4Crypt(state, text.get(), split, out.get());
    RC4Crypt(state, text.get() + split, textLength - split, out.get() + split);
    const std::string got(reinterpret_cast<const char*>(out.get()), textLength);
    const std::string expected =
        OpenSslRc4(key, std::string(reinterpret_cast<const char*>(text.get()), textLength));
    if (got != expected)
        Mismatch("RC4Crypt", PlainHex(got), PlainHex(expected));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckKernel(data, size);

    // The export: the whole input as a NUL-terminated text in an exact-size buffer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::size_t length = std::strlen(text.get());
    std::u16string units;
    const bool accepted =
        fuzz_model::DecodeModel(reinterpret_cast<const std::uint8_t*>(text.get()), length, units);
    const std::string result = EncryptStringRC4(text.get());
    const std::string expected = accepted
                                     ? PlainHex(OpenSslRc4(test_support::BuildKeyBytes(),
                                                           fuzz_model::CipherBytesModel(units)))
                                     : "";
    if (result != expected)
        Mismatch("EncryptStringRC4", result, expected);

    // The library's routes against the route through Qt, with each form of
    // the byte kernels.
    const std::string plain(text.get(), length);
    const std::string through = test_support::ReferenceRouteHex(plain, BuildRC4Key());
    const struct {
        KernelSet set;
        const char* name;
    } forms[] = {{KernelSet::Portable, "the portable route"},
                 {KernelSet::Sse2, "the SSE2 route"},
                 {KernelSet::Ssse3, "the SSSE3 route"},
                 {KernelSet::Avx2, "the AVX2 route"}};
    for (const auto& form : forms) {
        LimitKernels(form.set);
        const std::string routed = test_support::LibraryRouteHex(plain, BuildRC4Key());
        if (routed != through)
            Mismatch(form.name, routed, through);
    }
    LimitKernels(KernelSet::Avx2);
    return 0;
}
