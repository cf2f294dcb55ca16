// The text cipher: a host's text encrypted with RC4 under a prepared key and
// rendered as uppercase hexadecimal, two digits per byte, high four bits
// first. The bytes encrypted are the UTF-8 that the service's Qt makes of the
// text's wide form: well-formed UTF-8 is that already; any other text that
// decodes is rewritten to it (QtFormUtf8Writer) without making the wide text.
#pragma once

#include "cipher/RC4Key.h"
#include "frame/TextBoundary.h"

#include <cstddef>

namespace kestrin {

// The longest text, in bytes before its terminating zero, that is encrypted:
// 512 MiB. Its hexadecimal form (1 GiB) still fits a signed 32-bit count.
constexpr std::size_t kMaxEncryptedTextBytes = std::size_t{1} << 29;

// The digits of bytes encrypted from the keystream's first byte, fed in
// pieces: each call carries on where the one before stopped.
class KeystreamHexWriter {
  public:
    // `streaming`: store the digits past the caches (for results far larger
    // than the caches).
    explicit KeystreamHexWriter(const RC4PreparedKey& key, bool streaming = false)
        : key_(key), streaming_(streaming) {}

    // Encrypts the next `length` bytes and writes their 2 * `length` digits to
    // `hex` (no terminator).
    void Write(const unsigned char* bytes, std::size_t length, char* hex);

  private:
    const RC4PreparedKey& key_;
    bool streaming_;
    std::size_t offset_ = 0;
    RC4State state_; // the generator, once the prefix is used up
};

// Encrypts the `length` bytes of `text` (a host's text, without its zero
// byte) into `result` and returns the digits there. A text of up to the key's
// prefix takes one fused pass (check, XOR, digits) when it is well-formed.
// Throws std::range_error("bad conversion") for bytes that do not decode,
// std::length_error for a text longer than kMaxEncryptedTextBytes, and
// std::bad_alloc; `result` then keeps its previous text. An empty result means
// an empty text, or one whose wide form ends at once (as C0 80 does).
const char* EncryptTextToHex(const unsigned char* text, std::size_t length,
                             const RC4PreparedKey& key, ResultBuffer& result);

} // namespace kestrin
