// RC4 and the text cipher: the library's RC4 core (schedule and generator),
// the plain loop it replaced and OpenSSL's RC4; EncryptStringRC4 through the
// export against OpenSSL RC4 followed by a table-driven hexadecimal encoder,
// as a host would write it, on the shared inputs and on 16 MiB of ASCII.
#include "BenchRegistry.h"
#include "PlainKernels.h"
#include "TestSupport.h"
#include "cipher/RC4Crypt.h"

#include "DorvKestrinMemberServiceSDK.h"

// The low-level RC4 calls are what a host of this kind would reach for.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <memory>
#include <vector>

namespace {

// Eighteen bytes, the length of the library's key.
const unsigned char kKey[] = "bench-key-18-bytes";
constexpr std::uint32_t kKeyLength = 18;
static_assert(sizeof kKey == kKeyLength + 1, "the key has 18 bytes");

const unsigned char* BytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string OpenSslEncryptToHex(const std::string& text) {
    RC4_KEY key;
    RC4_set_key(&key, static_cast<int>(kKeyLength), kKey);
    const std::size_t length = text.size();
    const std::unique_ptr<unsigned char[]> cipher(new unsigned char[length]);
    RC4(&key, length, BytesOf(text), cipher.get());
    return test_support::PlainHex(cipher.get(), length);
}

void RegisterRC4Crypt() {
    RegisterPerInput("RC4Crypt", "ours", [](benchmark::State& state, const BenchInput& in) {
        std::vector<unsigned char> out(in.utf8.size());
        for (auto _ : state) {
            RC4State rc4;
            RC4Schedule(kKey, kKeyLength, rc4);
            RC4Crypt(rc4, BytesOf(in.utf8), in.utf8.size(), out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    });
    RegisterPerInput("RC4Crypt", "plain", [](benchmark::State& state, const BenchInput& in) {
        std::vector<unsigned char> out(in.utf8.size());
        std::uint32_t count = 0;
        for (auto _ : state) {
            plain_kernels::RC4Crypt(BytesOf(in.utf8), static_cast<std::uint32_t>(in.utf8.size()),
                                    kKey, kKeyLength, out.data(), &count);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    });
    RegisterPerInput("RC4Crypt", "openssl", [](benchmark::State& state, const BenchInput& in) {
        std::vector<unsigned char> out(in.utf8.size());
        for (auto _ : state) {
            RC4_KEY key;
            RC4_set_key(&key, static_cast<int>(kKeyLength), kKey);
            RC4(&key, in.utf8.size(), BytesOf(in.utf8), out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    });
}

const std::string& Ascii16MiB() {
    static const std::string text = AsciiText(std::size_t{16} << 20);
    return text;
}

void EncryptThroughExport(benchmark::State& state, const std::string& text) {
    if (*EncryptStringRC4(text.c_str()) == '\0')
        state.SkipWithError("EncryptStringRC4 gave an empty result");
    for (auto _ : state)
        benchmark::DoNotOptimize(EncryptStringRC4(text.c_str()));
}

void EncryptWithOpenSsl(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslEncryptToHex(text));
}

// The 16 MiB text is registered apart from the shared inputs, for the
// cipher only; its bytes are counted here.
template <typename Run> void RegisterOn16MiB(const char* name, Run run) {
    benchmark::RegisterBenchmark(name, [run](benchmark::State& state) {
        run(state, Ascii16MiB());
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(Ascii16MiB().size()));
    });
}

void RegisterEncryptStringRC4() {
    RegisterPerInput("EncryptStringRC4", "ours", [](benchmark::State& state, const BenchInput& in) {
        EncryptThroughExport(state, in.utf8);
    });
    RegisterPerInput(
        "EncryptStringRC4", "openssl+hex",
        [](benchmark::State& state, const BenchInput& in) { EncryptWithOpenSsl(state, in.utf8); });
    RegisterOn16MiB("EncryptStringRC4/ours/ascii16m", EncryptThroughExport);
    RegisterOn16MiB("EncryptStringRC4/openssl+hex/ascii16m", EncryptWithOpenSsl);
}

} // namespace

void RegisterCipherBenchmarks() {
    RegisterRC4Crypt();
    RegisterEncryptStringRC4();
}
