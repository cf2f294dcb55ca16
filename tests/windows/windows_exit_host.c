/* A host linked to the SDK that ends with a login report on its way, or from
 * inside the report, with the status it is given.
 * Usage: windows_exit_host WAY STATUS [DELAY_MS], WAY one of return, exit,
 * exit-in-callback, exit-during-initial (exit() from another thread DELAY_MS
 * after Initial was called, while it may still start the service), or plain:
 * returns STATUS at once, with the SDK loaded and never called. */
#include "DorvKestrinMemberServiceSDK.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void IgnoreReport(int32_t result) {
    (void)result;
}

static int g_childStatus = 0;
static DWORD g_exitDelayMs = 0;

static DWORD WINAPI ExitLater(void* argument) {
    (void)argument;
    Sleep(g_exitDelayMs);
    exit(g_childStatus);
}

static void ExitFromCallback(int32_t result) {
    (void)result;
    exit(g_childStatus);
}

/* A host that uses the service and ends with a poll's report on its way (or,
 * for exit-in-callback, from inside the report). */
static int Child(const char* way, int status) {
    g_childStatus = status;
    if (strcmp(way, "plain") == 0)
        return status;
    if (strcmp(way, "exit-during-initial") == 0) {
        if (CreateThread(NULL, 0, &ExitLater, NULL, 0, NULL) == NULL)
            return 93;
        (void)Initial("windows-exit");
        Sleep(30000);
        return 92; /* the exit never came */
    }
    if (!Initial("windows-exit"))
        return 90;
    const bool inCallback = strcmp(way, "exit-in-callback") == 0;
    if (!SetLoginCallback(inCallback ? &ExitFromCallback : &IgnoreReport) ||
        !LoginPolling("exit-login"))
        return 91;
    if (inCallback) {
        Sleep(10000);
        return 92; /* the report never came */
    }
    if (strcmp(way, "exit") == 0)
        exit(status);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 64;
    g_exitDelayMs = argc == 4 ? (DWORD)atoi(argv[3]) : 0;
    return Child(argv[1], atoi(argv[2]));
}
