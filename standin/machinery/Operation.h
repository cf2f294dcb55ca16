// The service operations as the call log and the scenario's "throws" name them.
#pragma once

#include <cstddef>
#include <string_view>

namespace dorv_standin {

enum class Operation : std::size_t {
    Start,
    IsStartingUp,
    Constructor,
    IsMemberLogIn,
    MemberLogOut,
    MemberLogInPollingAsync,
    CheckInternetConnection,
    GetMemberIDByToken,
    GetMachineID,
    GetMemberLoginInfo,
};

constexpr std::size_t kOperationCount = 10;

std::string_view OperationName(Operation op);

// The operation of that name; false when there is none.
bool OperationByName(std::string_view name, Operation& op);

} // namespace dorv_standin
