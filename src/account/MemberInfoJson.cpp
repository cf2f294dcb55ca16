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

// The record's texts, from the one list of them; those with a key are the
// document's profile lines, in this order.
struct MemberField {
    Ascii key; // empty: the document does not show the text
    DorvWideString _CMemberLoginInfo::*member;
};

const MemberField kMemberFields[] = {
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault) {Text(key), &_CMemberLoginInfo::member},
#include "service/MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
};

// The list names every text of the record (a name the record lacks does not
// compile; a text the list lacks changes the size).
static_assert(sizeof(_CMemberLoginInfo) ==
                  sizeof(kMemberFields) / sizeof(kMemberFields[0]) * sizeof(DorvWideString),
              "service/MemberLoginFields.def must list every text of _CMemberLoginInfo");

constexpr std::size_t kShownFieldCount = [] {
    std::size_t count = 0;
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault) count += sizeof(key) > 1 ? 1 : 0;
#include "service/MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
    return count;
}();
static_assert(kShownFieldCount > 0, "the document shows at least one text of the record");

struct ProfileLine {
    Ascii key;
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
    // Each line: "Key": "value", with no comma after the last.
    const Ascii keyOpen = Text("\"");
    const Ascii keyClose = Text("\": \"");
    ProfileLine lines[kShownFieldCount];
    std::size_t count = 0;
    for (const MemberField& field : kMemberFields) {
        if (field.key.length != 0)
            lines[count++] = {field.key, &(info.*field.member), Text("\",\n")};
    }
    lines[count - 1].lineEnd = Text("\"\n");
    // Allocated once: for the short fields of a profile, at the bound of the
    // escaped forms, which is found at no cost (the wide document lives only
    // until it is encoded); for long ones, at the size measured.
    std::size_t fixed = head.length + tail.length;
    std::size_t bound = 0;
    for (const ProfileLine& line : lines) {
        fixed += keyOpen.length + line.key.length + keyClose.length + line.lineEnd.length;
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
            out = Write(WriteJsonEscaped(Write(Write(Write(out, keyOpen), line.key), keyClose),
                                         *line.value),
                        line.lineEnd);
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
