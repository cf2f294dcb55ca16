// RC4 and the text cipher: the library's RC4 core (schedule and generator),
// the plain loop it replaced and OpenSSL's RC4; EncryptStringRC4 through the
// export against OpenSSL RC4 followed by a table-driven hexadecimal encoder,
// as a host would write it, on the shared inputs and on 16 MiB of ASCII.
// Two such encoders: the common one ("openssl+hex", the targets' peer), and
// the faster pair table ("openssl+pairhex") of the tests' support header.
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

using namespace kestrin;

namespace {

// Eighteen bytes, the length of the library's key.
const unsigned char kKey[] = "bench-key-18-bytes";
constexpr std::uint32_t kKeyLength = 18;
static_assert(sizeof kKey == kKeyLength + 1, "the key has 18 bytes");

const unsigned char* BytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The sixteen digits read twice a byte, into a string of the final size.
std::string DigitTableHex(const unsigned char* bytes, std::size_t length) {
    std::string out(2 * length, '\0');
    for (std::size_t k = 0; k < length; ++k) {
        out[2 * k] = test_support::kUpperHexDigits[bytes[k] >> 4];
        out[2 * k + 1] = test_support::kUpperHexDigits[bytes[k] & 0xF];
    }
    return out;
}

std::string PairTableHex(const unsigned char* bytes, std::size_t length) {
    return test_support::PlainHex(bytes, length);
}

using HexEncoder = std::string (*)(const unsigned char*, std::size_t);

std::string OpenSslEncryptToHex(const std::string& text, HexEncoder encode) {
    RC4_KEY key;
    RC4_set_key(&key, static_cast<int>(kKeyLength), kKey);
    const std::size_t length = text.size();
    const std::unique_ptr<unsigned char[]> cipher(new unsigned char[length]);
    RC4(&key, length, BytesOf(text), cipher.get());
    return encode(cipher.get(), length);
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

template <HexEncoder Encode>
void EncryptWithOpenSsl(benchmark::State& state, const std::string& text) {
    if (OpenSslEncryptToHex(text, Encode) != OpenSslEncryptToHex(text, PairTableHex))
        state.SkipWithError("the hex encoders disagree");
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslEncryptToHex(text, Encode));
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
    RegisterPerInput("EncryptStringRC4", "openssl+hex",
                     [](benchmark::State& state, const BenchInput& in) {
                         EncryptWithOpenSsl<DigitTableHex>(state, in.utf8);
                     });
    RegisterPerInput("EncryptStringRC4", "openssl+pairhex",
                     [](benchmark::State& state, const BenchInput& in) {
                         EncryptWithOpenSsl<PairTableHex>(state, in.utf8);
                     });
    RegisterOn16MiB("EncryptStringRC4/ours/ascii16m", EncryptThroughExport);
    RegisterOn16MiB("EncryptStringRC4/openssl+hex/ascii16m", EncryptWithOpenSsl<DigitTableHex>);
    RegisterOn16MiB("EncryptStringRC4/openssl+pairhex/ascii16m", EncryptWithOpenSsl<PairTableHex>);
}

} // namespace

void RegisterCipherBenchmarks() {
    RegisterRC4Crypt();
    RegisterEncryptStringRC4();
}
