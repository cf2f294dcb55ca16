/*
 * Converts text between UTF-8 and 16-bit units and applies RC4, one byte or unit per step. The
 * decoder reads a lead byte for the sequence length, folds in the continuation bytes and throws
 * std::range_error on input it rejects. The encoder measures its result first, then fills it, and
 * takes unpaired surrogates too. The cipher signals refusal through its return value instead.
 * Nothing is kept between calls, so the functions can be called in any order.
 */
#include "PlainKernels.h"

#include <stdexcept>
#include <utility>

using namespace kestrin;

namespace plain_kernels {
namespace {

[[noreturn]] void ThrowBadConversion() {
    throw std::range_error("bad conversion");
}

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct SequenceLead {
    int continuationBytes;
    std::uint32_t valueBits;
};

// Utf8ToWide passes only bytes from 0x80 up, so the first test catches stray continuation bytes.
// Leads of five- and six-byte forms are still measured here; the caller's range check then judges
// their value.
SequenceLead ReadLead(unsigned char lead) {
    if (lead < 0xC0)
        ThrowBadConversion();
    if (lead < 0xE0)
        return {1, lead & 0x1Fu};
    if (lead < 0xF0)
        return {2, lead & 0x0Fu};
    if (lead < 0xF8)
        return {3, lead & 0x07u};
    if (lead < 0xFC)
        return {4, lead & 0x03u};
    return {5, lead & 0x03u};
}

} // namespace

std::u16string Utf8ToWide(const char* first, const char* last) {
    const auto* in = reinterpret_cast<const unsigned char*>(first);
    const auto* end = reinterpret_cast<const unsigned char*>(last);
    std::u16string out;
    out.reserve(static_cast<std::size_t>(end - in));
    while (in != end) {
        const unsigned char lead = *in;
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++in;
            continue;
        }
        const SequenceLead sequence = ReadLead(lead);
        // Counts the bytes left after the lead before any is read, so a cut sequence throws
        // instead of running past the end: E2 82 leaves one byte where two are needed.
        if (end - in - 1 < sequence.continuationBytes)
            ThrowBadConversion();
        std::uint32_t value = sequence.valueBits;
        for (int i = 1; i <= sequence.continuationBytes; ++i) {
            const unsigned char next = in[i];
            if ((next & 0xC0u) != 0x80u)
                ThrowBadConversion();
            // No smallest value is asked of a length, so C1 81 gives (1 << 6) | 1 = 0x41, the same
            // 'A' as the single byte.
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value > 0x10FFFF)
            ThrowBadConversion();
        if (value <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            // U+1F600 becomes 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
        in += 1 + sequence.continuationBytes;
    }
    return out;
}

std::string WideToUtf8(const char16_t* first, const char16_t* last) {
    // Both passes must sort units the same way, because the second writes through a bare pointer
    // into exactly the bytes counted here.
    std::size_t size = 0;
    for (const char16_t* p = first; p != last; ++p) {
        const std::uint32_t unit = *p;
        if (unit < 0x80)
            size += 1;
        else if (unit < 0x800)
            size += 2;
        else if (IsHighSurrogate(unit) && p + 1 != last && IsLowSurrogate(p[1])) {
            size += 4;
            ++p;
        } else
            size += 3;
    }

    std::string out(size, '\0');
    char* o = &out[0];
    for (const char16_t* p = first; p != last; ++p) {
        const std::uint32_t unit = *p;
        if (unit < 0x80) {
            *o++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *o++ = static_cast<char>(0xC0 | (unit >> 6));
            *o++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else if (IsHighSurrogate(unit) && p + 1 != last && IsLowSurrogate(p[1])) {
            const std::uint32_t low = *++p;
            const std::uint32_t value = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            *o++ = static_cast<char>(0xF0 | (value >> 18));
            *o++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (value & 0x3F));
        } else {
            *o++ = static_cast<char>(0xE0 | (unit >> 12));
            *o++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// Returns -1 once the input is processed and 0 when refused, which leaves count unwritten. The key
// is scheduled afresh on each call, so a text must go through in one call; running the result
// through again with the same key restores it.
std::int32_t RC4Crypt(const unsigned char* input, std::uint32_t inputLength,
                      const unsigned char* key, std::uint32_t keyLength, unsigned char* output,
                      std::uint32_t* count) {
    if (input == nullptr || key == nullptr || output == nullptr || keyLength == 0)
        return 0;
    unsigned char state[256];
    for (unsigned i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % keyLength]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    unsigned x = 0;
    unsigned y = 0;
    for (std::uint32_t k = 0; k < inputLength; ++k) {
        x = (x + 1) & 0xFF;
        y = (y + state[x]) & 0xFF;
        std::swap(state[x], state[y]);
        // input[k] is read before output[k] is written, so both may be the same buffer.
        output[k] = static_cast<unsigned char>(input[k] ^ state[(state[x] + state[y]) & 0xFF]);
    }
    *count = inputLength;
    return -1;
}

} // namespace plain_kernels
