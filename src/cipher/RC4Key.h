// The library's cipher key: 18 printable ASCII characters fixed at build time.
// The library holds it masked, so that its bytes appear nowhere in the binary.
#pragma once

#include <cstddef>

constexpr std::size_t kRC4KeyLength = 18;

// Writes the key's bytes (its UTF-8 form: ASCII, one byte per character) to
// `key`. The caller wipes them once it has made what it needs of them.
void UnmaskRC4Key(unsigned char (&key)[kRC4KeyLength]);

// Overwrites `bytes` with zeros in a way the compiler keeps.
void WipeBytes(unsigned char* bytes, std::size_t length);
