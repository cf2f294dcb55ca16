// The member information document as it was built before runs of units were
// appended at once: a unit at a time, each with its own push_back. Kept here
// unchanged so that every run shows what the new builder gains.
#include "PlainKernels.h"

#include "account/MemberInfoJson.h"

using namespace kestrin;

namespace plain_kernels {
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

// The short escapes are tried first because five of them, such as the newline, also lie below 0x20
// and would otherwise take the six-unit form.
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
            // Both halves are copied in one step; moving i onto the low half keeps the loop from
            // meeting it alone and escaping it.
            out.push_back(unit);
            out.push_back(text[++i]);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUnicodeEscape(out, unit);
        } else {
            out.push_back(unit);
        }
    }
}

void AppendAscii(DorvWideString& out, const char* ascii) {
    while (*ascii != '\0')
        out.push_back(static_cast<DorvWideChar>(*ascii++));
}

void AppendStatusLine(DorvWideString& out, const char* status, const char* lineEnd) {
    AppendAscii(out, "\"Status\":\"");
    AppendAscii(out, status);
    AppendAscii(out, lineEnd);
}

// The value is escaped but the key is not, so keys must be plain literals. lineEnd carries the
// value's closing quote as well as any comma, which lets the last line end without one.
void AppendProfileLine(DorvWideString& out, const char* key, const DorvWideString& value,
                       const char* lineEnd) {
    AppendAscii(out, "\"");
    AppendAscii(out, key);
    AppendAscii(out, "\": \"");
    AppendJsonEscaped(out, value);
    AppendAscii(out, lineEnd);
}

} // namespace

// Login is tested before result, so a logged-out member gives NoLogin whatever the result says.
// The fields of info are read only once both tests pass.
DorvWideString RenderMemberInfoDocument(bool loggedIn, std::int32_t result,
                                        const _CMemberLoginInfo& info) {
    DorvWideString document;
    AppendAscii(document, "{\n");
    if (!loggedIn) {
        AppendStatusLine(document, "NoLogin", "\"\n}");
        return document;
    }
    if (result != eWSResult_Success) {
        AppendStatusLine(document, StatusWordForResult(result), "\"\n}");
        return document;
    }
    AppendStatusLine(document, "Success", "\",\n");
    AppendAscii(document, "\"MemberInfo\":{\n");
    AppendProfileLine(document, "Email", info.strEmail, "\",\n");
    AppendProfileLine(document, "NickName", info.strNickName, "\",\n");
    AppendProfileLine(document, "FirstName", info.strFirstName, "\",\n");
    AppendProfileLine(document, "LastName", info.strLastName, "\",\n");
    AppendProfileLine(document, "AvatarImageUrl", info.strAvatarImageUrl, "\",\n");
    // No comma here, since JSON allows none after the last member; a line added below must take
    // over this ending.
    AppendProfileLine(document, "RegisterDate", info.strRegisterDate, "\"\n");
    AppendAscii(document, "}\n}");
    return document;
}

} // namespace plain_kernels
