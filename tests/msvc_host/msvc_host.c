/* A C host built for the MSVC target (clang --target=x86_64-pc-windows-msvc,
 * linked by lld-link against the SDK's import library and kernel32 alone, no
 * C runtime), run from the installed bin/.
 * Usage: msvc_host session TEXT
 *          the sample host's whole session, in its words, TEXT encrypted
 *        msvc_host WAY STATUS [DELAY_MS]
 *          ends with STATUS while the service works, WAY one of
 *          return            returns from the host's main DELAY_MS into a poll
 *          exit              ExitProcess DELAY_MS into a poll
 *          exit-in-callback  ExitProcess from inside the poll's report
 *          exit-from-thread  ExitProcess from another thread DELAY_MS into a
 *                            poll
 *          exit-during-initial  ExitProcess from another thread DELAY_MS
 *                            after Initial was called, while it may still
 *                            start the service */
#include "no_crt.h"

#include <DorvKestrinMemberServiceSDK.h>

enum { kUsage = 64, kWaitLimitMs = 30000 };

/* The report arrives on the service's thread. */
static int32_t g_loginResult = 0;
static int32_t g_loginReported = 0;
static int32_t g_exitStatus = 0;
static int32_t g_exitDelayMs = 0;

static void OnLoginResult(int32_t result) {
    __atomic_store_n(&g_loginResult, result, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_loginReported, 1, __ATOMIC_SEQ_CST);
}

static void ExitInCallback(int32_t result) {
    (void)result;
    ExitProcess((unsigned)g_exitStatus);
}

static unsigned long ExitLater(void* argument) {
    (void)argument;
    Sleep((unsigned long)g_exitDelayMs);
    ExitProcess((unsigned)g_exitStatus);
}

static void WriteLabelled(const char* label, const char* text) {
    WriteText(label);
    WriteText(text);
    WriteText("\n");
}

static void WriteAnswer(const char* label, bool answer) {
    WriteLabelled(label, answer ? "true" : "false");
}

static bool WaitForReport(void) {
    for (int waited = 0; !__atomic_load_n(&g_loginReported, __ATOMIC_SEQ_CST); waited += 10) {
        if (waited >= kWaitLimitMs)
            return false;
        Sleep(10);
    }
    return true;
}

static int Session(const char* plainText) {
    if (!Initial("DorvKestrinSampleHost")) {
        WriteText("Initial failed\n");
        return 1;
    }
    WriteText("Initial: true\n");
    WriteAnswer("CheckInternetConnection: ", CheckInternetConnection());
    WriteLabelled("GetMemberInfo:\n", GetMemberInfo());
    WriteAnswer("SetLoginCallback: ", SetLoginCallback(&OnLoginResult));
    WriteAnswer("LoginPolling: ", LoginPolling("sample-login"));
    if (!WaitForReport()) {
        WriteText("no login result arrived\n");
        return 1;
    }
    WriteText("login callback result: ");
    WriteNumber(__atomic_load_n(&g_loginResult, __ATOMIC_SEQ_CST));
    WriteText("\n");
    WriteAnswer("IsLogin: ", IsLogin());
    WriteLabelled("GetMemberInfo:\n", GetMemberInfo());
    WriteLabelled("GetUserMemberID: ", GetUserMemberID());
    WriteLabelled("GetMachineId: ", GetMachineId());
    WriteText("EncryptStringRC4(\"");
    WriteText(plainText);
    WriteLabelled("\"): ", EncryptStringRC4(plainText));
    WriteAnswer("MemberLogout: ", MemberLogout());
    WriteAnswer("IsLogin: ", IsLogin());
    return 0;
}

/* Ends with g_exitStatus in the way named, with a poll out (or from its
 * report); what is left when that did not happen is a failure status. */
static int EndWhileWorking(const char* way) {
    const bool inCallback = SameText(way, "exit-in-callback");
    if (SameText(way, "exit-during-initial")) {
        if (CreateThread(0, 0, &ExitLater, 0, 0, 0) == 0)
            return 93;
        (void)Initial("msvc-exit");
        Sleep(kWaitLimitMs);
        return 92;
    }
    if (!Initial("msvc-exit"))
        return 90;
    if (!SetLoginCallback(inCallback ? &ExitInCallback : &OnLoginResult) ||
        !LoginPolling("exit-login"))
        return 91;
    if (SameText(way, "exit-from-thread") && CreateThread(0, 0, &ExitLater, 0, 0, 0) == 0)
        return 93;
    if (SameText(way, "return") || SameText(way, "exit")) {
        Sleep((unsigned long)g_exitDelayMs);
        if (SameText(way, "exit"))
            ExitProcess((unsigned)g_exitStatus);
        return g_exitStatus;
    }
    /* exit-in-callback and exit-from-thread end the process from elsewhere. */
    Sleep(kWaitLimitMs);
    return 92;
}

static int HostMain(void) {
    static char words[4][kWordBytes];
    const int count = CommandLineWords(words, 4);
    if (count == 2 && SameText(words[0], "session"))
        return Session(words[1]);
    if (count < 2)
        return kUsage;
    g_exitStatus = ParseNumber(words[1], -1);
    g_exitDelayMs = count > 2 ? ParseNumber(words[2], -1) : 0;
    if (g_exitStatus < 0 || g_exitStatus > 255 || g_exitDelayMs < 0)
        return kUsage;
    return EndWhileWorking(words[0]);
}

/* The entry point: what a C runtime does around main, without one. */
void HostEntry(void) {
    ExitProcess((unsigned)HostMain());
}
