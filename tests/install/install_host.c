/* A tiny host built against an installed SDK: it must link with nothing but
 * what the package hands it, and run with no library search path set. */
#include <DorvKestrinMemberServiceSDK.h>

#include <stdio.h>
#include <string.h>

static int IsUpperHex(const char* text) {
    for (; *text != '\0'; ++text)
        if (!((*text >= '0' && *text <= '9') || (*text >= 'A' && *text <= 'F')))
            return 0;
    return 1;
}

int main(void) {
    if (!Initial("install-host")) {
        fprintf(stderr, "Initial failed\n");
        return 1;
    }
    const char* cipher = EncryptStringRC4("abc");
    if (strlen(cipher) != 6 || !IsUpperHex(cipher)) {
        fprintf(stderr, "EncryptStringRC4 gave \"%s\"\n", cipher);
        return 1;
    }
    if (strstr(GetMemberInfo(), "\"Status\":\"NoLogin\"") == NULL) {
        fprintf(stderr, "GetMemberInfo gave %s\n", GetMemberInfo());
        return 1;
    }
    printf("install host: ok\n");
    return 0;
}
