// The connectivity probe and the network layer's proxy-dialog switch. Neither
// needs the service object.
#include "DorvKestrinMemberServiceSDK.h"

#include "../frame/ExportBarrier.h"
#include "../frame/ReleaseStore.h"
#include "../service/DorvMemberWebService.h"
#include "../service/DorvNetworkCenter.h"

extern "C" bool CheckInternetConnection(void) {
    return GuardExport(
        false, [] { return CDorvMemberWebService::CheckInternetConnection(10000, false, true); });
}

extern "C" bool SetUsingExternalProxyDialog(bool enabled) {
    // The network layer reads the flag on threads of its own.
    StoreRelease(&CDorvNetworkCenter::ms_bUsingExternalProxyDialog, enabled);
    return true;
}
