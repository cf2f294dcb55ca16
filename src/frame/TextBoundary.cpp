#include "TextBoundary.h"

#include "Utf8Converter.h"

#include <cstring>
#include <stdexcept>

std::string g_strUserMemberID;
std::string g_strMachineId;
std::string g_strMemberInfo;
std::string g_strEncryptedString;

const char kEmptyTextResult[1] = "";

const char kGeneralErrorDocument[] = "{\n\"Status\":\"GeneralError\"\n}";

DorvWideString TakeTextArgument(const char* text) {
    if (text == nullptr)
        throw std::invalid_argument("null text argument");
    return Utf8ToWide(text, text + std::strlen(text));
}

const char* HandOutText(std::string& buffer, const DorvWideString& wide) {
    std::string bytes = WideToUtf8(wide.data(), wide.data() + wide.size());
    buffer = std::move(bytes);
    return buffer.c_str();
}
