// Declarations through which the SDK reaches the member web service library.
// The library itself is closed; these declarations state the operations the
// SDK calls and the record it reads, with the argument lists it relies on.
#pragma once

#include "DorvWideText.h"

#include <QObject>
#include <cstdint>

#if defined(_WIN32)
#if defined(DORV_MEMBER_WEB_SERVICE_BUILDING)
#define DORV_MEMBER_WEB_SERVICE_API __declspec(dllexport)
#else
#define DORV_MEMBER_WEB_SERVICE_API __declspec(dllimport)
#endif
#else
#define DORV_MEMBER_WEB_SERVICE_API __attribute__((visibility("default")))
#endif

// Result code of the service; any 32-bit value may arrive, 2 is success.
enum EWSResult : std::int32_t {
    eWSResult_Success = 2,
};

// The member's profile as the service hands it out; filled by GetMemberLoginInfo.
struct _CMemberLoginInfo {
    DorvWideString strMemberToken; // not read by the SDK
    DorvWideString strEmail;
    DorvWideString strNickName;
    DorvWideString strFirstName;
    DorvWideString strLastName;
    DorvWideString strAvatarImageUrl;
    DorvWideString strRegisterDate;
};

// Host function that receives the outcome of a login poll.
typedef void (*PFN_LoginResultCallback)(std::int32_t result);

// Runs the Qt application that the service lives in.
class DORV_MEMBER_WEB_SERVICE_API CDorvQApplicationAgent {
  public:
    // Runs the application's event loop on the calling thread; returns when it ends.
    static void Start();
    // True while the agent's start-up is under way, then false for good.
    static bool IsStartingUp();
};

class DORV_MEMBER_WEB_SERVICE_API CDorvMemberWebService : public QObject {
  public:
    CDorvMemberWebService(DorvWideString strApplication, bool bFlag, std::int32_t nTimeoutMs,
                          std::int32_t nMode);
    ~CDorvMemberWebService() override;

    CDorvMemberWebService(const CDorvMemberWebService&) = delete;
    CDorvMemberWebService& operator=(const CDorvMemberWebService&) = delete;

    bool IsMemberLogIn();
    static bool MemberLogOut();
    void MemberLogInPollingAsync(const DorvWideString& strLoginText, std::int32_t nTotalMs,
                                 std::int32_t nIntervalMs, bool bFlag);
    static bool CheckInternetConnection(std::int32_t nTimeoutMs, bool bFlagA, bool bFlagB);
    DorvWideString GetMemberIDByToken();
    virtual DorvWideString GetMachineID();
    EWSResult GetMemberLoginInfo(_CMemberLoginInfo& info, bool bFlagA, bool bFlagB,
                                 std::uint32_t nTimeoutMs);

    // Login-result slot: written directly by the SDK, called by the service
    // once per poll from its own thread. Null means no one is told.
    PFN_LoginResultCallback m_pfnLoginResultCallback = nullptr;
};
