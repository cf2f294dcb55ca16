// Declaration of the network library's one piece the SDK touches: the
// proxy-dialog flag, exported as a data object and written directly.
#pragma once

#if defined(_WIN32)
#if defined(DORV_NETWORK_BUILDING)
#define DORV_NETWORK_API __declspec(dllexport)
#else
#define DORV_NETWORK_API __declspec(dllimport)
#endif
#else
#define DORV_NETWORK_API __attribute__((visibility("default")))
#endif

class DORV_NETWORK_API CDorvNetworkCenter {
  public:
    static bool ms_bUsingExternalProxyDialog;
};
