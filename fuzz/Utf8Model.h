// The decoding rules written out plainly, value by value, as an independent
// model for the fuzz targets: lead bytes 00-7F one byte, 80-BF refused, C0-DF
// one continuation byte, E0-EF two, F0-F7 three, F8-FB four, FC-FF five (the
// low two bits of the lead); each continuation byte must be 80-BF; the value
// may not exceed 0x10FFFF; over-long forms give their value; values above
// 0xFFFF become a surrogate pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_model {

// False when the bytes are refused; otherwise `units` holds the decoded text.
inline bool DecodeModel(const std::uint8_t* bytes, std::size_t size, std::u16string& units) {
    units.clear();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t value = 0;
        if (lead <= 0x7F) {
            extra = 0;
            value = lead;
        } else if (lead <= 0xBF) {
            return false;
        } else if (lead <= 0xDF) {
            extra = 1;
            value = lead - 0xC0;
        } else if (lead <= 0xEF) {
            extra = 2;
            value = lead - 0xE0;
        } else if (lead <= 0xF7) {
            extra = 3;
            value = lead - 0xF0;
        } else if (lead <= 0xFB) {
            extra = 4;
            value = lead - 0xF8;
        } else {
            extra = 5;
            value = lead % 4;
        }
        if (size - i - 1 < extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t next = bytes[i + k];
            if (next < 0x80 || next > 0xBF)
                return false;
            value = value * 64 + (next - 0x80);
        }
        if (value > 0x10FFFF)
            return false;
        if (value < 0x10000) {
            units.push_back(static_cast<char16_t>(value));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + (value - 0x10000) / 1024));
            units.push_back(static_cast<char16_t>(0xDC00 + (value - 0x10000) % 1024));
        }
        i += 1 + extra;
    }
    return true;
}

// The UTF-8 bytes that the cipher encrypts for `units`: up to the first zero
// unit; a surrogate pair as its 4-byte form, a lone surrogate as '?', every
// other unit in its standard form.
inline std::string CipherBytesModel(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        const std::uint32_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        std::uint32_t value = u;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            value = 0x10000 + (u - 0xD800) * 1024 + (units[i + 1] - 0xDC00);
            ++i;
        } else if (high || low) {
            out.push_back('?');
            continue;
        }
        if (value < 0x80) {
            out.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            out.push_back(static_cast<char>(0xC0 + value / 64));
            out.push_back(static_cast<char>(0x80 + value % 64));
        } else if (value < 0x10000) {
            out.push_back(static_cast<char>(0xE0 + value / 4096));
            out.push_back(static_cast<char>(0x80 + value / 64 % 64));
            out.push_back(static_cast<char>(0x80 + value % 64));
        } else {
            out.push_back(static_cast<char>(0xF0 + value / 262144));
            out.push_back(static_cast<char>(0x80 + value / 4096 % 64));
            out.push_back(static_cast<char>(0x80 + value / 64 % 64));
            out.push_back(static_cast<char>(0x80 + value % 64));
        }
    }
    return out;
}

} // namespace fuzz_model
