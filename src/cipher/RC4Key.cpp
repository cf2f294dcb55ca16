#include "RC4Key.h"

#include "KestrinRc4KeyUnits.h" // generated at configure time

namespace {

// g_wszRC4Key, masked: the key's units XORed with the mask.
const unsigned char g_wszRC4KeyMasked[] = {KESTRIN_RC4_KEY_MASKED};
const unsigned char g_RC4KeyMask[] = {KESTRIN_RC4_KEY_MASK};

static_assert(sizeof g_wszRC4KeyMasked == KESTRIN_RC4_KEY_LENGTH &&
                  sizeof g_RC4KeyMask == KESTRIN_RC4_KEY_LENGTH &&
                  KESTRIN_RC4_KEY_LENGTH == kRC4KeyLength,
              "the key has its configured length");

} // namespace

void UnmaskRC4Key(unsigned char (&key)[kRC4KeyLength]) {
    // Read through volatile, so that the compiler cannot fold the two arrays
    // into the plain key at build time and store that instead.
    const volatile unsigned char* const masked = g_wszRC4KeyMasked;
    const volatile unsigned char* const mask = g_RC4KeyMask;
    for (std::size_t k = 0; k < kRC4KeyLength; ++k)
        key[k] = static_cast<unsigned char>(masked[k] ^ mask[k]);
}

void WipeBytes(unsigned char* bytes, std::size_t length) {
    volatile unsigned char* const out = bytes;
    for (std::size_t k = 0; k < length; ++k)
        out[k] = 0;
}
