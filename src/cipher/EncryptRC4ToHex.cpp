#include "EncryptRC4ToHex.h"

#include "../frame/Utf8Converter.h"
#include "CipherKernels.h"
#include "RC4Key.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void PrepareRC4Key(const unsigned char* key, std::size_t keyLength, RC4PreparedKey& prepared) {
    RC4Schedule(key, keyLength, prepared.afterPrefix);
    std::memset(prepared.prefix, 0, sizeof prepared.prefix);
    RC4Crypt(prepared.afterPrefix, prepared.prefix, sizeof prepared.prefix, prepared.prefix);
}

namespace {

RC4PreparedKey PrepareBuildKey() {
    unsigned char key[kRC4KeyLength];
    UnmaskRC4Key(key);
    RC4PreparedKey prepared;
    PrepareRC4Key(key, sizeof key, prepared);
    WipeBytes(key, sizeof key);
    return prepared;
}

// Cipher bytes are made this many at a time on the stack, then rendered.
constexpr std::size_t kChunkBytes = 2048;

// A result of many mebibytes is fresh memory that the kernel hands over a
// page at a time, which costs as much as encrypting it: where the system
// offers it, ask for huge pages for the part not yet touched.
void AdviseHugePages(char* buffer, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (size < 2 * kHugePage)
        return;
    const auto first =
        (reinterpret_cast<std::uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only
#else
    (void)buffer;
    (void)size;
#endif
}

} // namespace

const RC4PreparedKey& BuildRC4Key() {
    static const RC4PreparedKey key = PrepareBuildKey();
    return key;
}

void EncryptBytesToHex(const RC4PreparedKey& key, const unsigned char* bytes, std::size_t length,
                       char* hex) {
    unsigned char chunk[kChunkBytes];
    std::size_t k = 0;
    const std::size_t inPrefix = std::min(length, RC4PreparedKey::kPrefixBytes);
    while (k < inPrefix) {
        const std::size_t n = std::min(kChunkBytes, inPrefix - k);
        for (std::size_t t = 0; t < n; ++t)
            chunk[t] = static_cast<unsigned char>(bytes[k + t] ^ key.prefix[k + t]);
        WriteUpperHex(chunk, n, hex + 2 * k);
        k += n;
    }
    if (k == length)
        return;
    RC4State state = key.afterPrefix;
    while (k < length) {
        // A short first chunk brings the generator to the start of its
        // sixteen-step rounds; every later chunk is whole rounds, and a whole
        // number of the hex writer's blocks.
        const std::size_t round = (15 - state.i) & 15;
        const std::size_t n = std::min(round != 0 ? round : kChunkBytes, length - k);
        RC4Crypt(state, bytes + k, n, chunk);
        WriteUpperHex(chunk, n, hex + 2 * k);
        k += n;
    }
}

std::string EncryptWellFormedToHex(const char* text, std::size_t length,
                                   const RC4PreparedKey& key) {
    return MakeStringForOverwrite<std::string>(2 * length, [&](char* hex) {
        AdviseHugePages(hex, 2 * length);
        EncryptBytesToHex(key, reinterpret_cast<const unsigned char*>(text), length, hex);
        return 2 * length;
    });
}

std::string EncryptRC4ToHex(const DorvWideChar* text, const RC4PreparedKey& key) {
    std::size_t units = 0;
    while (text[units] != 0)
        ++units;
    if (units > kMaxEncryptedTextBytes)
        throw std::length_error("text too long to encrypt");
    // UTF-8 of the units through Qt, read in place; no byte-order-mark
    // detection, so a leading U+FEFF is a character like any other.
    const QByteArray utf8 =
        QString::fromRawData(reinterpret_cast<const QChar*>(text), static_cast<int>(units))
            .toUtf8();
    const auto length = static_cast<std::size_t>(utf8.size());
    return MakeStringForOverwrite<std::string>(2 * length, [&](char* hex) {
        EncryptBytesToHex(key, reinterpret_cast<const unsigned char*>(utf8.constData()), length,
                          hex);
        return 2 * length;
    });
}

std::string EncryptTextToHex(const char* text, const RC4PreparedKey& key) {
    const std::size_t length = std::strlen(text);
    if (length > kMaxEncryptedTextBytes)
        throw std::length_error("text too long to encrypt");
    if (IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(text), length))
        return EncryptWellFormedToHex(text, length, key);
    // Over-long and 5- and 6-byte forms, encoded surrogates, or bytes that do
    // not decode at all (which throws here).
    const DorvWideString wide = Utf8ToWide(text, text + length);
    return EncryptRC4ToHex(wide.c_str(), key);
}
