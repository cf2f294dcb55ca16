// The one place that decides what "wide text" is: 16-bit UTF-16 code units.
// The maker's libraries take std::wstring on Windows, where wchar_t is 16-bit;
// everywhere else std::u16string has the same layout of units.
#pragma once

#include <string>

#if defined(_WIN32)
using DorvWideChar = wchar_t;
using DorvWideString = std::wstring;
#else
using DorvWideChar = char16_t;
using DorvWideString = std::u16string;
#endif

static_assert(sizeof(DorvWideChar) == 2, "wide text must be made of 16-bit units");
