// Small helpers shared by the kernel tests: building byte and unit strings from
// numbers, and dumping them as hexadecimal so that a failure shows exactly
// which byte or unit differs.
#pragma once

#include "KestrinRc4KeyUnits.h"
#include "service/DorvWideText.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// A wide text literal in the units of DorvWideString: L"..." where that is
// std::wstring (Windows), u"..." elsewhere.
#if defined(_WIN32)
#define WIDE(text) L##text
#else
#define WIDE(text) u##text
#endif

namespace unit_test {

inline std::string Bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

inline DorvWideString Units(std::initializer_list<unsigned> values) {
    DorvWideString out;
    for (const unsigned value : values)
        out.push_back(static_cast<DorvWideChar>(value));
    return out;
}

inline std::string HexDigits(unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xF]);
    return out;
}

// "C3 A9" for the bytes C3 A9.
inline std::string ByteDump(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out += HexDigits(static_cast<unsigned char>(byte), 2);
    }
    return out;
}

// "0041 D800" for the units 0041 D800.
inline std::string UnitDump(const DorvWideString& units) {
    std::string out;
    for (const DorvWideChar unit : units) {
        if (!out.empty())
            out.push_back(' ');
        out += HexDigits(static_cast<std::uint16_t>(unit), 4);
    }
    return out;
}

#if defined(_WIN32)
// The same for the strict JSON reader's texts, std::u16string there.
inline std::string UnitDump(const std::u16string& units) {
    return UnitDump(DorvWideString(units.begin(), units.end()));
}
#endif

// Uppercase hexadecimal of the bytes with no separators: "C3A9".
inline std::string PlainHex(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes)
        out += HexDigits(static_cast<unsigned char>(byte), 2);
    return out;
}

// The bytes of a hexadecimal text ("b23963" -> B2 39 63); either case.
inline std::string FromHex(const std::string& hex) {
    auto nibble = [](char c) -> unsigned {
        if (c >= '0' && c <= '9')
            return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<unsigned>(c - 'a' + 10);
        return static_cast<unsigned>(c - 'A' + 10);
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// ASCII text as wide units, for readable expectations.
inline DorvWideString Ascii(const std::string& ascii) {
    return DorvWideString(ascii.begin(), ascii.end());
}

// RC4 as published, written the plain way and apart from the library's
// generator, so that the two check each other.
inline std::string ReferenceRC4(const std::string& textBytes, const std::string& keyBytes) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (std::size_t i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(keyBytes[i % keyBytes.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string out;
    for (std::size_t k = 0, i = 0, j = 0; k < textBytes.size(); ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out.push_back(static_cast<char>(textBytes[k] ^ s[(s[i] + s[j]) & 0xFF]));
    }
    return out;
}

// The expected hexadecimal result for `textBytes` under `keyBytes`.
inline std::string ExpectedRC4Hex(const std::string& textBytes, const std::string& keyBytes) {
    return PlainHex(ReferenceRC4(textBytes, keyBytes));
}

// The build key's bytes, from the generated header's masked form.
inline std::string BuildKeyBytes() {
    const unsigned masked[] = {KESTRIN_RC4_KEY_MASKED};
    const unsigned mask[] = {KESTRIN_RC4_KEY_MASK};
    std::string key;
    for (std::size_t k = 0; k < KESTRIN_RC4_KEY_LENGTH; ++k)
        key.push_back(static_cast<char>(masked[k] ^ mask[k]));
    return key;
}

} // namespace unit_test
