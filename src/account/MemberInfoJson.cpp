#include "account/MemberInfoJson.h"

#include "account/JsonEscape.h"
#include "frame/Utf8Converter.h"

#include <cstring>

namespace kestrin {

namespace {

// The document's fixed parts are ASCII; they are written a run at a time.
struct Ascii {
    const char* text;
    std::size_t length;
};

template <std::size_t N> constexpr Ascii Text(const char (&text)[N]) {
    return {text, N - 1};
}

Ascii Text(const char* text) {
    return {text, std::strlen(text)};
}

DorvWideChar* Write(DorvWideChar* out, Ascii ascii) {
    for (std::size_t i = 0; i < ascii.length; ++i)
        out[i] = static_cast<DorvWideChar>(ascii.text[i]);
    return out + ascii.length;
}

// The document that is only a status line.
DorvWideString StatusDocument(const char* status) {
    const Ascii open = Text("{\n\"Status\":\"");
    const Ascii word = Text(status);
    const Ascii close = Text("\"\n}");
    return MakeStringForOverwrite<DorvWideString>(
        open.length + word.length + close.length, [&](DorvWideChar* const begin) {
            return Write(Write(Write(begin, open), word), close) - begin;
        });
}

struct ProfileLine {
    Ascii opening; // the line up to the value's first unit
    const DorvWideString* value;
    Ascii lineEnd;
};

} // namespace

const char* StatusWordForResult(std::int32_t result) {
    switch (result) {
    case -8:
        return "ConnectionTimeout";
    case -7:
        return "NoInternet";
    case -3:
        return "NotAuth";
    case -2:
        return "NoLogin";
    case 3:
        return "DB_Fail";
    case 6:
        return "TokenExpire";
    case 7:
        return "NotAuth";
    default:
        return "GeneralError";
    }
}

DorvWideString RenderMemberInfoDocument(bool loggedIn, std::int32_t result,
                                        const _CMemberLoginInfo& info) {
    if (!loggedIn)
        return StatusDocument("NoLogin");
    if (result != eWSResult_Success)
        return StatusDocument(StatusWordForResult(result));

    const Ascii head = Text("{\n\"Status\":\"Success\",\n\"MemberInfo\":{\n");
    const Ascii tail = Text("}\n}");
    const ProfileLine lines[] = {
        {Text("\"Email\": \""), &info.strEmail, Text("\",\n")},
        {Text("\"NickName\": \""), &info.strNickName, Text("\",\n")},
        {Text("\"FirstName\": \""), &info.strFirstName, Text("\",\n")},
        {Text("\"LastName\": \""), &info.strLastName, Text("\",\n")},
        {Text("\"AvatarImageUrl\": \""), &info.strAvatarImageUrl, Text("\",\n")},
        {Text("\"RegisterDate\": \""), &info.strRegisterDate, Text("\"\n")},
    };
    // Allocated once: for the short fields of a profile, at the bound of the
    // escaped forms, which is found at no cost (the wide document lives only
    // until it is encoded); for long ones, at the size measured.
    std::size_t fixed = head.length + tail.length;
    std::size_t bound = 0;
    for (const ProfileLine& line : lines) {
        fixed += line.opening.length + line.lineEnd.length;
        bound += JsonEscapedLengthAtMost(*line.value);
    }
    constexpr std::size_t kMeasureAbove = 4096;
    if (bound > kMeasureAbove) {
        bound = 0;
        for (const ProfileLine& line : lines)
            bound += JsonEscapedLength(*line.value);
    }
    const std::size_t size = fixed + bound;
    return MakeStringForOverwrite<DorvWideString>(size, [&](DorvWideChar* const begin) {
        DorvWideChar* out = Write(begin, head);
        for (const ProfileLine& line : lines)
            out = Write(WriteJsonEscaped(Write(out, line.opening), *line.value), line.lineEnd);
        return Write(out, tail) - begin;
    });
}

DorvWideString BuildMemberInfoJson(CDorvMemberWebService& service) {
    if (!service.IsMemberLogIn())
        return RenderMemberInfoDocument(false, 0, _CMemberLoginInfo{});
    _CMemberLoginInfo info;
    const std::int32_t result = service.GetMemberLoginInfo(info, false, true, 30000);
    return RenderMemberInfoDocument(true, result, info);
}

} // namespace kestrin
