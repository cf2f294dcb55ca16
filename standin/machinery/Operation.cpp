#include "Operation.h"

namespace dorv_standin {

namespace {

constexpr std::string_view kNames[kOperationCount] = {
    "Start",
    "IsStartingUp",
    "CDorvMemberWebService",
    "IsMemberLogIn",
    "MemberLogOut",
    "MemberLogInPollingAsync",
    "CheckInternetConnection",
    "GetMemberIDByToken",
    "GetMachineID",
    "GetMemberLoginInfo",
};

} // namespace

std::string_view OperationName(Operation op) {
    return kNames[static_cast<std::size_t>(op)];
}

bool OperationByName(std::string_view name, Operation& op) {
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        if (kNames[i] == name) {
            op = static_cast<Operation>(i);
            return true;
        }
    }
    return false;
}

} // namespace dorv_standin
