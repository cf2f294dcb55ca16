// RC4 encryption of a wide text under a wide key, rendered as uppercase
// hexadecimal wide text.
#pragma once

#include "../service/DorvWideText.h"

#include <cstdint>

// Longest UTF-8 form of a text that is encrypted; its hexadecimal rendering
// must still fit a signed 32-bit count. Longer texts give an empty result.
constexpr std::uint64_t kMaxEncryptedBytes = (std::uint64_t{1} << 30) - 1;

// Both texts are read up to their first zero unit. Returns the hexadecimal
// cipher text of the text's UTF-8 bytes under the key's UTF-8 bytes, or an
// empty text when either pointer is null, either UTF-8 form is empty or too
// long, or a buffer taken in the non-throwing form cannot be had. Other
// allocation failures throw std::bad_alloc.
DorvWideString EncryptRC4ToHex(const DorvWideChar* text, const DorvWideChar* key);
