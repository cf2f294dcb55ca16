/* The Windows-only behaviour of the SDK, each case in a process of its own.
 * This program does not link the SDK; it loads it at run time.
 * Usage: windows_host_driver MODE [ARG]
 *   pin:        LoadLibrary, Initial, a login poll, FreeLibrary; the library
 *               stays loaded and the poll's report still arrives
 *   cycles:     LoadLibrary/FreeLibrary many times without Initial; each
 *               FreeLibrary unloads it and no thread is left behind
 *   exit-codes HOST: runs HOST (windows_exit_host) ending in different ways
 *               and checks that each exits at once with its own status
 * Exits 0 when all went well and prints what went wrong otherwise. */
#include "DorvKestrinMemberServiceSDK.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <tlhelp32.h>

static const wchar_t kSdkName[] = L"DorvKestrinMemberServiceSDK.dll";

typedef bool (*InitialFn)(const char*);
typedef bool (*SetLoginCallbackFn)(DorvLoginResultCallback);
typedef bool (*LoginPollingFn)(const char*);

static volatile LONG g_reports = 0;
static volatile LONG g_lastResult = 0;

static void RecordReport(int32_t result) {
    InterlockedExchange(&g_lastResult, result);
    InterlockedIncrement(&g_reports);
}

static int CountThreads(void) {
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    int count = 0;
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    CloseHandle(snapshot);
    return count;
}

static FARPROC Export(HMODULE sdk, const char* name) {
    FARPROC function = GetProcAddress(sdk, name);
    if (function == NULL)
        fprintf(stderr, "no export %s\n", name);
    return function;
}

static int Pin(void) {
    HMODULE sdk = LoadLibraryW(kSdkName);
    if (sdk == NULL) {
        fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
        return 3;
    }
    InitialFn initial = (InitialFn)(void (*)(void))Export(sdk, "Initial");
    SetLoginCallbackFn setCallback =
        (SetLoginCallbackFn)(void (*)(void))Export(sdk, "SetLoginCallback");
    LoginPollingFn poll = (LoginPollingFn)(void (*)(void))Export(sdk, "LoginPolling");
    if (initial == NULL || setCallback == NULL || poll == NULL)
        return 4;
    if (!initial("windows-pin") || !setCallback(&RecordReport) || !poll("pin-login"))
        return 5;
    if (!FreeLibrary(sdk))
        return 6;
    if (GetModuleHandleW(kSdkName) == NULL) {
        fprintf(stderr, "FreeLibrary after Initial unloaded the library\n");
        return 7;
    }
    for (int waited = 0; g_reports == 0 && waited < 30000; waited += 10)
        Sleep(10);
    if (g_reports != 1 || g_lastResult != 2) {
        fprintf(stderr, "reports %ld, last result %ld\n", g_reports, g_lastResult);
        return 8;
    }
    printf("pinned: ok\n");
    return 0;
}

static int Cycles(void) {
    const int before = CountThreads();
    for (int cycle = 0; cycle < 20; ++cycle) {
        HMODULE sdk = LoadLibraryW(kSdkName);
        if (sdk == NULL) {
            fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError());
            return 3;
        }
        if (!FreeLibrary(sdk))
            return 4;
        if (GetModuleHandleW(kSdkName) != NULL) {
            fprintf(stderr, "cycle %d: still loaded after FreeLibrary\n", cycle);
            return 5;
        }
    }
    Sleep(100); /* a thread started by a load would show by now */
    const int after = CountThreads();
    if (after != before) {
        fprintf(stderr, "threads before %d, after %d\n", before, after);
        return 6;
    }
    printf("cycles: ok\n");
    return 0;
}

static int RunChild(const char* host, const char* way, int status, DWORD* elapsedMs) {
    char commandLine[MAX_PATH + 64];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD code = 0;
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s %d", host, way, status);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    const ULONGLONG start = GetTickCount64();
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    *elapsedMs = (DWORD)(GetTickCount64() - start);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

static int ExitCodes(const char* host) {
    static const struct {
        const char* way;
        int status;
    } kCases[] = {
        {"return", 0}, {"return", 3}, {"exit", 0}, {"exit", 42}, {"exit-in-callback", 7},
    };
    /* The wind-down at exit must not wait for the agent's loop: a host
     * exits about as fast as it starts (5 s more would mean it waited in
     * vain). How fast it starts is measured beside each case, the same host
     * started with the SDK left alone, so that a busy machine raises the
     * limit with it. */
    const DWORD kExtraMs = 2000;
    /* The first service start in a fresh wine prefix also brings up wine's
     * own set-up for it, seconds longer (more on a busy machine) than any
     * later one: one untimed run first, its status checked. */
    DWORD warmUp = 0;
    const int warmUpCode = RunChild(host, "return", 0, &warmUp);
    printf("untimed first run: exit status %d after %lu ms\n", warmUpCode, warmUp);
    int failed = warmUpCode != 0;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        DWORD before = 0, elapsed = 0, after = 0;
        if (RunChild(host, "plain", 0, &before) != 0)
            return 2;
        const int code = RunChild(host, kCases[i].way, kCases[i].status, &elapsed);
        if (RunChild(host, "plain", 0, &after) != 0)
            return 2;
        const DWORD plain = before > after ? before : after;
        const DWORD limit = kExtraMs + 2 * plain;
        const bool ok = code == kCases[i].status && elapsed < limit;
        printf("%s %d: exit status %d after %lu ms (limit %lu ms: a plain start %lu ms)%s\n",
               kCases[i].way, kCases[i].status, code, elapsed, limit, plain,
               ok ? "" : "  <- wrong");
        failed |= !ok;
    }
    return failed ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "pin") == 0)
        return Pin();
    if (argc >= 2 && strcmp(argv[1], "cycles") == 0)
        return Cycles();
    if (argc >= 3 && strcmp(argv[1], "exit-codes") == 0)
        return ExitCodes(argv[2]);
    fprintf(stderr, "usage: windows_host_driver pin|cycles|exit-codes HOST\n");
    return 64;
}
