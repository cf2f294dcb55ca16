/*
 * Defines the result strings, empty at load, with static storage.
 */
#include "ResultBuffers.h"

std::string g_strUserMemberID;
std::string g_strMachineId;
std::string g_strMemberInfo;
std::string g_strEncryptedString;
