// The member information document, built from arbitrary profile texts and
// result codes: its bytes are always strict UTF-8, it always parses with the
// strict JSON reader, its status is the one documented for the code, and the
// parsed fields equal the texts.
#include "account/MemberInfoJson.h"
#include "frame/Utf8Converter.h"
#include "json/JsonReader.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

// The status a host reads for a logged-in member, by result code, as the
// README states it for hosts: data to look up, not a second copy of the
// library's switch. Every other code is GeneralError; for no member logged in
// the status is NoLogin whatever the code.
struct DocumentedStatus {
    std::int32_t result;
    const char* status;
};

constexpr DocumentedStatus kDocumentedStatus[] = {
    {2, "Success"}, {-2, "NoLogin"},    {-3, "NotAuth"},    {7, "NotAuth"},
    {3, "DB_Fail"}, {6, "TokenExpire"}, {-7, "NoInternet"}, {-8, "ConnectionTimeout"},
};

const char* ExpectedStatus(bool loggedIn, std::int32_t result) {
    if (!loggedIn)
        return "NoLogin";
    for (const DocumentedStatus& row : kDocumentedStatus)
        if (row.result == result)
            return row.status;
    return "GeneralError";
}

const dorv_json::Value* Find(const dorv_json::Value& object, const std::u16string& key) {
    for (const auto& member : object.object)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

// The texts the document shows, from the record's list: key and member.
struct Field {
    const char* key;
    DorvWideString _CMemberLoginInfo::*member;
};
const Field kAllFields[] = {
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault) {key, &_CMemberLoginInfo::member},
#include "service/MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Field> shown = [] {
        std::vector<Field> fields;
        for (const Field& field : kAllFields)
            if (*field.key != '\0')
                fields.push_back(field);
        return fields;
    }();
    const std::size_t count = shown.size();
    if (size < 5 + count)
        return 0;
    const bool loggedIn = (data[0] & 1) != 0;
    std::int32_t result = 0;
    std::memcpy(&result, data + 1, 4);
    if (data[0] & 2)
        result = static_cast<std::int32_t>(data[1] % 16) - 8; // the named codes, often
    // A length for each shown text, then the units of the texts one after another.
    std::u16string units;
    for (std::size_t i = 5 + count; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    _CMemberLoginInfo info;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = std::min<std::size_t>(data[5 + i], units.size() - at);
        (info.*shown[i].member).assign(units.begin() + at, units.begin() + at + length);
        at += length;
    }

    const DorvWideString document = RenderMemberInfoDocument(loggedIn, result, info);
    const std::string bytes = WideToUtf8(document.data(), document.data() + document.size());
    if (!test_support::Utf16Of(bytes))
        std::abort();
    dorv_json::Value parsed;
    try {
        parsed = dorv_json::Parse(bytes);
    } catch (const dorv_json::ParseError&) {
        std::abort();
    }
    const dorv_json::Value* status = Find(parsed, u"Status");
    const char* expected = ExpectedStatus(loggedIn, result);
    if (status == nullptr || status->string != Ascii(expected))
        std::abort();
    const dorv_json::Value* profile = Find(parsed, u"MemberInfo");
    if ((profile != nullptr) != (std::strcmp(expected, "Success") == 0))
        std::abort();
    if (profile == nullptr)
        return 0;
    for (const Field& field : shown) {
        const dorv_json::Value* value = Find(*profile, Ascii(field.key));
        const DorvWideString& text = info.*field.member;
        if (value == nullptr || value->string != std::u16string(text.begin(), text.end()))
            std::abort();
    }
    return 0;
}
