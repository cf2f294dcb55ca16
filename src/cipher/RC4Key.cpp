#include "cipher/RC4Key.h"

#include "KestrinRc4KeyUnits.h" // generated at configure time

#include <cstring>

namespace kestrin {
namespace {

// The key's bytes XORed with the mask; only their XOR is the key.
const unsigned char g_RC4KeyMasked[] = {KESTRIN_RC4_KEY_MASKED};
const unsigned char g_RC4KeyMask[] = {KESTRIN_RC4_KEY_MASK};

static_assert(sizeof g_RC4KeyMasked == KESTRIN_RC4_KEY_LENGTH &&
                  sizeof g_RC4KeyMask == KESTRIN_RC4_KEY_LENGTH &&
                  KESTRIN_RC4_KEY_LENGTH == kRC4KeyLength,
              "the key has its configured length");

} // namespace

void UnmaskRC4Key(unsigned char (&key)[kRC4KeyLength]) {
    // Read through volatile, so that the compiler cannot fold the two arrays
    // into the plain key at build time and store that instead.
    const volatile unsigned char* const masked = g_RC4KeyMasked;
    const volatile unsigned char* const mask = g_RC4KeyMask;
    for (std::size_t k = 0; k < kRC4KeyLength; ++k)
        key[k] = static_cast<unsigned char>(masked[k] ^ mask[k]);
}

void WipeBytes(unsigned char* bytes, std::size_t length) {
    volatile unsigned char* const out = bytes;
    for (std::size_t k = 0; k < length; ++k)
        out[k] = 0;
}

void PrepareRC4Key(const unsigned char* key, std::size_t keyLength, RC4PreparedKey& prepared) {
    RC4Schedule(key, keyLength, prepared.afterPrefix);
    std::memset(prepared.prefix, 0, sizeof prepared.prefix);
    RC4Crypt(prepared.afterPrefix, prepared.prefix, RC4PreparedKey::kPrefixBytes, prepared.prefix);
}

std::atomic<const RC4PreparedKey*> g_preparedBuildKey{nullptr};

const RC4PreparedKey& PrepareBuildRC4Key() {
    // Prepared in place, in static storage: at 256 KiB the key is too large
    // for the stack of a host's thread.
    static RC4PreparedKey key;
    static const bool prepared = [] {
        unsigned char bytes[kRC4KeyLength];
        UnmaskRC4Key(bytes);
        PrepareRC4Key(bytes, sizeof bytes, key);
        WipeBytes(bytes, sizeof bytes);
        return true;
    }();
    (void)prepared;
    g_preparedBuildKey.store(&key, std::memory_order_release);
    return key;
}

} // namespace kestrin
