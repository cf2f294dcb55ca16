/* A whole session against the member service: start it, log a member in by
 * polling, read who is logged in, encrypt a text and log out.
 * Usage: sample_host [text to encrypt] */
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
static void SleepMilliseconds(unsigned ms) {
    Sleep(ms);
}
#else
#include <time.h>
static void SleepMilliseconds(unsigned ms) {
    struct timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}
#endif

/* The callback arrives on the service's thread: hand the result over atomically. */
static atomic_int g_loginResult = ATOMIC_VAR_INIT(0);
static atomic_bool g_loginReported = ATOMIC_VAR_INIT(false);

static void OnLoginResult(int32_t result) {
    atomic_store(&g_loginResult, result);
    atomic_store(&g_loginReported, true);
}

static const char* YesNo(bool value) {
    return value ? "true" : "false";
}

int main(int argc, char** argv) {
    const char* plainText = argc > 1 ? argv[1] : "Hello, member service!";

    if (!Initial("DorvKestrinSampleHost")) {
        fprintf(stderr, "Initial failed\n");
        return 1;
    }
    printf("Initial: true\n");
    printf("CheckInternetConnection: %s\n", YesNo(CheckInternetConnection()));
    printf("GetMemberInfo:\n%s\n", GetMemberInfo());

    printf("SetLoginCallback: %s\n", YesNo(SetLoginCallback(&OnLoginResult)));
    printf("LoginPolling: %s\n", YesNo(LoginPolling("sample-login")));
    for (int waited = 0; !atomic_load(&g_loginReported) && waited < 10000; waited += 10)
        SleepMilliseconds(10);
    if (!atomic_load(&g_loginReported)) {
        fprintf(stderr, "no login result arrived\n");
        return 1;
    }
    printf("login callback result: %d\n", (int)atomic_load(&g_loginResult));
    printf("IsLogin: %s\n", YesNo(IsLogin()));

    printf("GetMemberInfo:\n%s\n", GetMemberInfo());
    printf("GetUserMemberID: %s\n", GetUserMemberID());
    printf("GetMachineId: %s\n", GetMachineId());
    printf("EncryptStringRC4(\"%s\"): %s\n", plainText, EncryptStringRC4(plainText));
    printf("MemberLogout: %s\n", YesNo(MemberLogout()));
    printf("IsLogin: %s\n", YesNo(IsLogin()));
    return 0;
}
