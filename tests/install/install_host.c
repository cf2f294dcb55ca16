/* A C host built against an installed SDK: it links with nothing but what the
 * package hands it and runs one whole session against the stand-in service
 * installed beside the SDK, with no environment variable set. Each step checks
 * what the stand-in's default scenario answers. */
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static atomic_int g_loginResult = ATOMIC_VAR_INIT(0);
static atomic_bool g_loginReported = ATOMIC_VAR_INIT(false);

static void OnLoginResult(int32_t result) { /* on the service's thread */
    atomic_store(&g_loginResult, result);
    atomic_store(&g_loginReported, true);
}

static int IsUpperHex(const char* text) {
    for (; *text != '\0'; ++text)
        if (!((*text >= '0' && *text <= '9') || (*text >= 'A' && *text <= 'F')))
            return 0;
    return 1;
}

static int Fail(const char* step, const char* got) {
    fprintf(stderr, "install host: %s gave \"%s\"\n", step, got);
    return 1;
}

int main(void) {
    if (!Initial("install-host"))
        return Fail("Initial", "false");
    if (strstr(GetMemberInfo(), "\"Status\":\"NoLogin\"") == NULL)
        return Fail("GetMemberInfo before the login", GetMemberInfo());
    if (!SetLoginCallback(&OnLoginResult))
        return Fail("SetLoginCallback", "false");
    if (!LoginPolling("install-login"))
        return Fail("LoginPolling", "false");
    const struct timespec pause = {0, 10 * 1000000L};
    for (int waited = 0; !atomic_load(&g_loginReported) && waited < 10000; waited += 10)
        nanosleep(&pause, NULL);
    if (!atomic_load(&g_loginReported))
        return Fail("the login callback", "nothing within 10 s");
    if (atomic_load(&g_loginResult) != 2)
        return Fail("the login callback", "a result other than 2");
    if (!IsLogin())
        return Fail("IsLogin after the login", "false");
    const char* info = GetMemberInfo();
    if (strstr(info, "\"Status\":\"Success\"") == NULL || strstr(info, "\"Email\":") == NULL)
        return Fail("GetMemberInfo after the login", info);
    if (GetUserMemberID()[0] == '\0')
        return Fail("GetUserMemberID", "");
    if (GetMachineId()[0] == '\0')
        return Fail("GetMachineId", "");
    const char* cipher = EncryptStringRC4("abc");
    if (strlen(cipher) != 6 || !IsUpperHex(cipher))
        return Fail("EncryptStringRC4(\"abc\")", cipher);
    if (!MemberLogout() || IsLogin())
        return Fail("MemberLogout", "no logout");
    printf("install host: ok\n");
    return 0;
}
