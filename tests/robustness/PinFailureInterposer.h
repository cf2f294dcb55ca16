// The way the library's pinning of itself is made to fail, for the whole
// process (see PinFailureInterposer.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum KestrinPinFailure {
    KESTRIN_PIN_WORKS = 0,
    KESTRIN_PIN_ADDRESS_UNKNOWN, // dladdr finds no module for the library's code
    KESTRIN_PIN_NO_FILE_NAME,    // dladdr finds it but gives no path
    KESTRIN_PIN_NOT_LOADABLE,    // dlopen of that path refuses, with a loader message
};

extern enum KestrinPinFailure g_kestrinPinFailure;

#ifdef __cplusplus
}
#endif
