// The member information document, built from arbitrary profile texts and
// result codes: its bytes are always strict UTF-8, it always parses with the
// strict JSON reader, and the parsed fields equal the texts.
#include "account/MemberInfoJson.h"
#include "frame/Utf8Converter.h"
#include "json/JsonReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above 0x10FFFF.
bool IsStrictUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p;
        int extra = 0;
        std::uint32_t value = 0, minimum = 0;
        if (lead < 0x80) {
            ++p;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (end - p - 1 < extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = value << 6 | (p[i] & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += 1 + extra;
    }
    return true;
}

// The status word of each result code, written out independently.
const char* ExpectedStatus(bool loggedIn, std::int32_t result) {
    if (!loggedIn)
        return "NoLogin";
    switch (result) {
    case -8:
        return "ConnectionTimeout";
    case -7:
        return "NoInternet";
    case -3:
    case 7:
        return "NotAuth";
    case -2:
        return "NoLogin";
    case 2:
        return "Success";
    case 3:
        return "DB_Fail";
    case 6:
        return "TokenExpire";
    default:
        return "GeneralError";
    }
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 11)
        return 0;
    const bool loggedIn = (data[0] & 1) != 0;
    std::int32_t result = 0;
    std::memcpy(&result, data + 1, 4);
    if (data[0] & 2)
        result = static_cast<std::int32_t>(data[1] % 16) - 8; // the named codes, often
    // Six lengths, then the units of the six texts one after another.
    std::u16string units;
    for (std::size_t i = 11; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    _CMemberLoginInfo info;
    DorvWideString* fields[] = {&info.strEmail,    &info.strNickName,       &info.strFirstName,
                                &info.strLastName, &info.strAvatarImageUrl, &info.strRegisterDate};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        const std::size_t length = std::min<std::size_t>(data[5 + i], units.size() - at);
        fields[i]->assign(units.begin() + at, units.begin() + at + length);
        at += length;
    }

    const DorvWideString document = RenderMemberInfoDocument(loggedIn, result, info);
    const std::string bytes = WideToUtf8(document.data(), document.data() + document.size());
    if (!IsStrictUtf8(bytes))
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
    const char* keys[] = {"Email",    "NickName",       "FirstName",
                          "LastName", "AvatarImageUrl", "RegisterDate"};
    for (int i = 0; i < 6; ++i) {
        const dorv_json::Value* field = Find(*profile, Ascii(keys[i]));
        if (field == nullptr ||
            field->string != std::u16string(fields[i]->begin(), fields[i]->end()))
            std::abort();
    }
    return 0;
}
