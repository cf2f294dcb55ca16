// dladdr and dlopen in front of the loader's: the executable exports them, so
// the library's calls bind here. Calls about anything but the library go to the
// loader unchanged; calls about the library fail as g_kestrinPinFailure says.
#define _GNU_SOURCE
#include "PinFailureInterposer.h"

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

enum KestrinPinFailure g_kestrinPinFailure = KESTRIN_PIN_WORKS;

static int NamesTheLibrary(const char* path) {
    return path != NULL && strstr(path, "libDorvKestrinMemberServiceSDK") != NULL;
}

int dladdr(const void* address, Dl_info* info) {
    int (*loaderDladdr)(const void*, Dl_info*) =
        (int (*)(const void*, Dl_info*))dlsym(RTLD_NEXT, "dladdr");
    const int found = loaderDladdr(address, info);
    if (found == 0 || !NamesTheLibrary(info->dli_fname))
        return found;
    if (g_kestrinPinFailure == KESTRIN_PIN_ADDRESS_UNKNOWN)
        return 0;
    if (g_kestrinPinFailure == KESTRIN_PIN_NO_FILE_NAME)
        info->dli_fname = NULL;
    return found;
}

void* dlopen(const char* file, int mode) {
    void* (*loaderDlopen)(const char*, int) =
        (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    if (g_kestrinPinFailure == KESTRIN_PIN_NOT_LOADABLE && NamesTheLibrary(file))
        // A real refusal, so that the loader keeps a message for this thread
        // as it does when pinning fails in earnest.
        return loaderDlopen("/nonexistent/kestrin-pin-failure.so", RTLD_NOW);
    return loaderDlopen(file, mode);
}
