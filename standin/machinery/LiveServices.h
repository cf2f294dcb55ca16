// The service objects alive now, so a login poll that reports after its
// object is gone skips it instead of reading freed memory.
#pragma once

#include "DorvMemberWebService.h"

#include <cstdint>

namespace dorv_standin {

// Records a new object; returns the serial that tells it apart from any
// later object at the same address.
std::uint64_t AddLiveService(const CDorvMemberWebService* service);
void RemoveLiveService(const CDorvMemberWebService* service);
std::uint64_t SerialOf(const CDorvMemberWebService* service);

// The object's login-result slot if it is still the object of `serial`;
// null otherwise.
PFN_LoginResultCallback LiveLoginCallback(CDorvMemberWebService* service, std::uint64_t serial);

} // namespace dorv_standin
