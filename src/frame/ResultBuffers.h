// The library-owned buffers that text results point into, one per export.
// Each lives for as long as the library is loaded and is written by its one
// export only, so a call of one export never changes another export's text.
#pragma once

#include <string>

extern std::string g_strUserMemberID;
extern std::string g_strMachineId;
extern std::string g_strMemberInfo;
extern std::string g_strEncryptedString;
