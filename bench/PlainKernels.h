// The plain byte-at-a-time loops that the library's fast paths replaced, kept
// here unchanged so every run can check that no input class got slower.
#pragma once

#include "account/MemberInfoJson.h"

#include <cstdint>
#include <string>

namespace plain_kernels {

std::u16string Utf8ToWide(const char* first, const char* last);
std::string WideToUtf8(const char16_t* first, const char16_t* last);
std::int32_t RC4Crypt(const unsigned char* input, std::uint32_t inputLength,
                      const unsigned char* key, std::uint32_t keyLength, unsigned char* output,
                      std::uint32_t* count);
// The member information document, a unit at a time.
DorvWideString RenderMemberInfoDocument(bool loggedIn, std::int32_t result,
                                        const _CMemberLoginInfo& info);

} // namespace plain_kernels
