#include "account/JsonEscape.h"

#include "frame/KernelDispatch.h"

#include <cstdint>
#include <cstring>

#if KESTRIN_X86_KERNELS && defined(__SSE2__)
#define KESTRIN_JSON_SSE2 1
#include <emmintrin.h>
#endif

namespace kestrin {

namespace {

bool IsHighSurrogate(DorvWideChar unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(DorvWideChar unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool IsSurrogate(DorvWideChar unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// A unit that goes in as it is: not a control, quotation mark, reverse
// solidus or surrogate.
bool IsPlain(DorvWideChar unit) {
    return unit >= 0x20 && unit != u'"' && unit != u'\\' && !IsSurrogate(unit);
}

// The short escape for a unit, or 0 when it has none.
DorvWideChar ShortEscape(DorvWideChar unit) {
    // Each unit with a short escape, followed by the letter written after the
    // reverse solidus.
    static constexpr char16_t kShortEscapes[][2] = {{u'"', u'"'},  {u'\\', u'\\'}, {u'\b', u'b'},
                                                    {u'\f', u'f'}, {u'\n', u'n'},  {u'\r', u'r'},
                                                    {u'\t', u't'}};
    for (const auto& escape : kShortEscapes) {
        if (unit == escape[0])
            return escape[1];
    }
    return 0;
}

// The number of plain units at the start of [p, end): eight at a time with
// SSE2 (part of every x86-64 processor) unless the portable forms are asked
// for, then one at a time.
std::size_t PlainRun(const DorvWideChar* p, const DorvWideChar* end) {
    const DorvWideChar* q = p;
#if KESTRIN_JSON_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i controlBits = _mm_set1_epi16(static_cast<short>(0xFFE0));
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const bool sse2 = ActiveKernels() >= KernelSet::Sse2;
    while (sse2 && end - q >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(units, controlBits), zero),
                         _mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), surrogate)),
            _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
        if (_mm_movemask_epi8(special) != 0)
            break;
        q += 8;
    }
#endif
    while (q != end && IsPlain(*q))
        ++q;
    return static_cast<std::size_t>(q - p);
}

} // namespace

std::size_t JsonEscapedLengthAtMost(const DorvWideString& text) {
    return 6 * text.size();
}

std::size_t JsonEscapedLength(const DorvWideString& text) {
    std::size_t length = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const DorvWideChar unit = text[i];
        if (IsPlain(unit))
            length += 1;
        else if (ShortEscape(unit) != 0)
            length += 2;
        else if (IsHighSurrogate(unit) && i + 1 < size && IsLowSurrogate(text[i + 1]))
            length += 2, ++i;
        else
            length += 6;
    }
    return length;
}

DorvWideChar* WriteJsonEscaped(DorvWideChar* out, const DorvWideString& text) {
    static const char kHexDigits[] = "0123456789abcdef";
    const DorvWideChar* p = text.data();
    const DorvWideChar* const end = p + text.size();
    while (p != end) {
        // Plain units go in a run at a time.
        const std::size_t run = PlainRun(p, end);
        std::memcpy(out, p, run * sizeof(DorvWideChar));
        out += run;
        p += run;
        if (p == end)
            break;
        const DorvWideChar unit = *p++;
        if (const DorvWideChar letter = ShortEscape(unit)) {
            *out++ = u'\\';
            *out++ = letter;
        } else if (IsHighSurrogate(unit) && p != end && IsLowSurrogate(*p)) {
            *out++ = unit;
            *out++ = *p++;
        } else {
            const unsigned value = static_cast<std::uint16_t>(unit);
            *out++ = u'\\';
            *out++ = u'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *out++ = static_cast<DorvWideChar>(kHexDigits[(value >> shift) & 0xF]);
        }
    }
    return out;
}

void AppendJsonEscaped(DorvWideString& out, const DorvWideString& text) {
    const std::size_t at = out.size();
    out.resize(at + JsonEscapedLength(text));
    WriteJsonEscaped(&out[0] + at, text);
}

} // namespace kestrin
