// What the tests, the fuzz targets and the benchmarks share: byte and unit
// strings built from numbers, hexadecimal dumps (so that a failure shows which
// byte or unit differs) and uppercase hex, a strict UTF-8 decoder, RC4 written
// apart from the library's generator, the build key, the byte sequences every
// text argument must refuse, whole files and temporary folders. Needs no test
// framework.
#pragma once

#include "KestrinRc4KeyUnits.h"
#include "service/DorvWideText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

// A wide text literal in the units of DorvWideString: L"..." where that is
// std::wstring (Windows), u"..." elsewhere.
#if defined(_WIN32)
#define WIDE(text) L##text
#else
#define WIDE(text) u##text
#endif

namespace test_support {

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

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The low `digits` hexadecimal digits of `value`: HexDigits(0xE9, 4) is "00E9".
inline std::string HexDigits(unsigned value, int digits) {
    std::string out;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kUpperHexDigits[(value >> shift) & 0xF]);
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

// Uppercase hexadecimal of the bytes with no separators: "C3A9". Table-driven,
// as a host would write it, so that the benchmarks can time it beside the
// library's writer.
inline std::string PlainHex(const void* bytes, std::size_t length) {
    struct Pairs {
        char of[256][2];
        Pairs() {
            for (unsigned value = 0; value < 256; ++value) {
                of[value][0] = kUpperHexDigits[value >> 4];
                of[value][1] = kUpperHexDigits[value & 0xF];
            }
        }
    };
    static const Pairs pairs;
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out(2 * length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        std::memcpy(&out[2 * i], pairs.of[in[i]], 2);
    return out;
}

inline std::string PlainHex(const std::string& bytes) {
    return PlainHex(bytes.data(), bytes.size());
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

// Strict UTF-8 as UTF-16: shortest forms only, no encoded surrogates, nothing
// above U+10FFFF; nothing for any other bytes. Written apart from the
// library's converter, which is lenient on purpose, and with no JSON involved,
// so that any character, '"' and '\' included, decodes as itself.
inline std::optional<std::u16string> Utf16Of(const std::string& bytes) {
    std::u16string units;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned lead = *p;
        int extra = 0;
        std::uint32_t value = 0, minimum = 0;
        if (lead < 0x80) {
            extra = 0, value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (end - p - 1 < extra)
            return std::nullopt;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return std::nullopt;
            value = value << 6 | (p[i] & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        if (value >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
        p += 1 + extra;
    }
    return units;
}

// Byte sequences that every text argument refuses, each with what is wrong
// with it: the exports answer with their failure result and change nothing.
struct RefusedUtf8 {
    const char* fault;
    const char* bytes;
};

inline constexpr RefusedUtf8 kRefusedUtf8[] = {
    {"a stray continuation byte", "\x80"},
    {"a two-byte lead before a plain byte", "\xC3\x41"},
    {"a three-byte lead before plain bytes", "\xE2\x41\x42"},
    {"a sequence cut at the end", "\xE2\x82"},
    {"a sequence cut at the end after plain text", "abc\xE2\x82"},
    {"a lead byte and nothing after it", "\xC0"},
    {"a value above U+10FFFF", "\xF4\x90\x80\x80"},
};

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

// The whole of a file, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new folder of its own under the system's temporary folder, its name
// `prefix` and a random number.
inline std::string MakeTemporaryFolder(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error))
            return folder.string();
    }
    throw std::runtime_error("cannot make a temporary folder");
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

} // namespace test_support
