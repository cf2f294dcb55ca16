// The text cipher: RC4 under a prepared key, rendered as uppercase
// hexadecimal, two digits per byte, high four bits first.
#pragma once

#include "../service/DorvWideText.h"
#include "RC4Crypt.h"

#include <cstddef>
#include <string>

// The longest text, in bytes before its terminating zero, that is encrypted:
// 512 MiB. Its hexadecimal form (1 GiB) still fits a signed 32-bit count, and
// the route through Qt (whose sizes are int) still has room for it.
constexpr std::size_t kMaxEncryptedTextBytes = std::size_t{1} << 29;

// A key made ready once: the first bytes of its keystream, so that a text of
// up to kPrefixBytes needs no schedule at all, and the state after them, from
// which a longer text carries on.
struct RC4PreparedKey {
    static constexpr std::size_t kPrefixBytes = 4096;
    unsigned char prefix[kPrefixBytes];
    RC4State afterPrefix;
};

// Prepares `key` (`keyLength` > 0 bytes).
void PrepareRC4Key(const unsigned char* key, std::size_t keyLength, RC4PreparedKey& prepared);

// The build key, prepared on first use (thread-safe) and only read after.
const RC4PreparedKey& BuildRC4Key();

// Encrypts `length` bytes from the keystream's first byte and writes their
// 2 * `length` digits to `hex` (no terminator).
void EncryptBytesToHex(const RC4PreparedKey& key, const unsigned char* bytes, std::size_t length,
                       char* hex);

// The digits for a host's text (NUL-terminated bytes). Well-formed UTF-8 is
// encrypted as it is, in one pass; any other text takes the route through
// its wide form (EncryptRC4ToHex). Throws std::range_error("bad conversion")
// for bytes that do not decode, std::length_error for a text longer than
// kMaxEncryptedTextBytes, and std::bad_alloc. An empty result means an empty
// text (or one that ends at once, as C0 80 does), nothing else.
std::string EncryptTextToHex(const char* text, const RC4PreparedKey& key);

// The one-pass route: the digits of `length` bytes of well-formed UTF-8.
std::string EncryptWellFormedToHex(const char* text, std::size_t length, const RC4PreparedKey& key);

// The route through the wide form: the digits of the UTF-8 that Qt writes for
// the units of `text` up to its first zero unit (a surrogate without its
// partner becomes '?'). For the wide form of well-formed UTF-8 that is the
// UTF-8 itself, so both routes agree on it.
std::string EncryptRC4ToHex(const DorvWideChar* text, const RC4PreparedKey& key);
