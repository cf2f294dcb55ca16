#include "DorvNetworkCenter.h"

// Written directly by the SDK; the stand-in only holds it.
bool CDorvNetworkCenter::ms_bUsingExternalProxyDialog = false;
