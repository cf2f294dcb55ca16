/* The public header as plain C: this file is compiled with
 * -std=c99 -pedantic -Wall -Wextra -Werror. */
#include <DorvKestrinMemberServiceSDK.h>

static void OnLoginResult(int32_t result) {
    (void)result;
}

int header_c99_check(void);
int header_c99_check(void) {
    DorvLoginResultCallback callback = &OnLoginResult;
    bool (*initial)(const char*) = &Initial;
    const char* (*encrypt)(const char*) = &EncryptStringRC4;
    return callback != 0 && initial != 0 && encrypt != 0;
}
