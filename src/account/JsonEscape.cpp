#include "JsonEscape.h"

namespace {

bool IsHighSurrogate(DorvWideChar unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(DorvWideChar unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUnicodeEscape(DorvWideString& out, DorvWideChar unit) {
    static const char kHexDigits[] = "0123456789abcdef";
    const unsigned value = static_cast<std::uint16_t>(unit);
    out.push_back(u'\\');
    out.push_back(u'u');
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(static_cast<DorvWideChar>(kHexDigits[(value >> shift) & 0xF]));
}

// The short escape for a unit, or 0 when it has none.
DorvWideChar ShortEscape(DorvWideChar unit) {
    switch (unit) {
    case u'"':
        return u'"';
    case u'\\':
        return u'\\';
    case u'\b':
        return u'b';
    case u'\f':
        return u'f';
    case u'\n':
        return u'n';
    case u'\r':
        return u'r';
    case u'\t':
        return u't';
    default:
        return 0;
    }
}

} // namespace

void AppendJsonEscaped(DorvWideString& out, const DorvWideString& text) {
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const DorvWideChar unit = text[i];
        if (const DorvWideChar letter = ShortEscape(unit)) {
            out.push_back(u'\\');
            out.push_back(letter);
        } else if (unit < 0x20) {
            AppendUnicodeEscape(out, unit);
        } else if (IsHighSurrogate(unit) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
            out.push_back(unit);
            out.push_back(text[++i]);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUnicodeEscape(out, unit);
        } else {
            out.push_back(unit);
        }
    }
}
