#include "MemberInfoJson.h"

#include "JsonEscape.h"

namespace {

void AppendAscii(DorvWideString& out, const char* ascii) {
    while (*ascii != '\0')
        out.push_back(static_cast<DorvWideChar>(*ascii++));
}

void AppendStatusLine(DorvWideString& out, const char* status, const char* lineEnd) {
    AppendAscii(out, "\"Status\":\"");
    AppendAscii(out, status);
    AppendAscii(out, lineEnd);
}

void AppendProfileLine(DorvWideString& out, const char* key, const DorvWideString& value,
                       const char* lineEnd) {
    AppendAscii(out, "\"");
    AppendAscii(out, key);
    AppendAscii(out, "\": \"");
    AppendJsonEscaped(out, value);
    AppendAscii(out, lineEnd);
}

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
    case 2:
        return "Success";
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
    AppendProfileLine(document, "RegisterDate", info.strRegisterDate, "\"\n");
    AppendAscii(document, "}\n}");
    return document;
}

DorvWideString BuildMemberInfoJson(CDorvMemberWebService& service) {
    if (!service.IsMemberLogIn())
        return RenderMemberInfoDocument(false, 0, _CMemberLoginInfo{});
    _CMemberLoginInfo info;
    const std::int32_t result = service.GetMemberLoginInfo(info, false, true, 30000);
    return RenderMemberInfoDocument(true, result, info);
}
