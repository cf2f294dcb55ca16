/* The Windows-only behaviour of the SDK, each case in a process of its own.
 * This program does not link the SDK; it loads it at run time.
 * Usage: windows_host_driver MODE [ARG]
 *   pin:        LoadLibrary, Initial, a login poll, FreeLibrary; the library
 *               stays loaded and the poll's report still arrives
 *   cycles:     LoadLibrary/FreeLibrary many times without Initial; each
 *               FreeLibrary unloads it and no thread is left behind
 *   exit-codes HOST: runs HOST (windows_exit_host) ending in different ways
 *               and checks that each exits at once with its own status
 *   exits-during-initial HOST: runs HOST many times, each ending through
 *               the C runtime's exit() from another thread at a moment of
 *               the service's start-up, and checks that each ends with its
 *               own status
 *   trace-lines HOST: runs HOST (trace_race_host), whose trace lines come
 *               from two threads at once, with its standard output a pipe
 *               and then a file, and checks that every line is whole
 * Exits 0 when all went well and prints what went wrong otherwise. */
#include "DorvKestrinMemberServiceSDK.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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

/* Ends HOST through exit() from another thread `delayMs` after its Initial
 * began, for each delay across the service's start-up (the agent's QtCore
 * start-up comes first, in the first tens of milliseconds), a few hosts at a
 * time. Each must end with its own status; the limit only ends a host that
 * hangs in its exit. */
static int ExitsDuringInitial(const char* host) {
    enum { kRuns = 80, kAtOnce = 4, kHangLimitMs = 60000 };
    HANDLE processes[kAtOnce] = {0};
    int statuses[kAtOnce] = {0}, delays[kAtOnce] = {0};
    int failed = 0, ended = 0;
    for (int run = 0; run < kRuns + kAtOnce; ++run) {
        const int slot = run % kAtOnce;
        if (processes[slot] != NULL) {
            DWORD code = 0;
            const bool hung = WaitForSingleObject(processes[slot], kHangLimitMs) != WAIT_OBJECT_0;
            if (hung)
                TerminateProcess(processes[slot], 255);
            GetExitCodeProcess(processes[slot], &code);
            CloseHandle(processes[slot]);
            processes[slot] = NULL;
            ++ended;
            if (hung || (int)code != statuses[slot]) {
                printf("exit() %d ms into Initial: %s %lu, expected %d  <- wrong\n", delays[slot],
                       hung ? "hung, ended" : "exit status", code, statuses[slot]);
                failed = 1;
            }
        }
        if (run >= kRuns)
            continue;
        /* Every millisecond of the first 40, then wider steps to 400. */
        delays[slot] = run < 40 ? run : 40 + (run - 40) * 9;
        statuses[slot] = 10 + run % 50;
        char commandLine[MAX_PATH + 64];
        snprintf(commandLine, sizeof commandLine, "\"%s\" exit-during-initial %d %d", host,
                 statuses[slot], delays[slot]);
        STARTUPINFOA startup;
        PROCESS_INFORMATION process;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                            &process))
            return 2;
        CloseHandle(process.hThread);
        processes[slot] = process.hProcess;
    }
    printf("%d exits during Initial%s\n", ended, failed ? "" : ": each with its own status");
    return failed ? 1 : 0;
}

/* Reads `file` to its end into a new buffer of *size bytes (NUL-terminated). */
static char* ReadAll(HANDLE file, size_t* size) {
    size_t capacity = 1 << 16;
    char* text = malloc(capacity);
    *size = 0;
    for (DWORD got = 0; text != NULL; *size += got) {
        if (capacity - *size < 4096) {
            char* grown = realloc(text, capacity *= 2);
            if (grown == NULL)
                free(text);
            text = grown;
            if (text == NULL)
                break;
        }
        if (!ReadFile(file, text + *size, (DWORD)(capacity - *size - 1), &got, NULL) || got == 0)
            break;
    }
    if (text != NULL)
        text[*size] = '\0';
    return text;
}

/* Runs `host` with its standard output a pipe (`toPipe`) or the file at
 * `path`; returns what it wrote there and sets *exitCode, or NULL. */
static char* RunWithOutput(const char* host, bool toPipe, const char* path, size_t* size,
                           DWORD* exitCode) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE, writer = INVALID_HANDLE_VALUE;
    if (toPipe) {
        if (!CreatePipe(&reader, &writer, &inherited, 0))
            return NULL;
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    } else {
        writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
        if (writer == INVALID_HANDLE_VALUE)
            return NULL;
    }
    char commandLine[MAX_PATH + 64];
    snprintf(commandLine, sizeof commandLine, "\"%s\" 200", host);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writer;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    const BOOL started =
        CreateProcessA(NULL, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(writer);
    char* output = NULL;
    if (started) {
        if (toPipe)
            output = ReadAll(reader, size);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (toPipe) {
        CloseHandle(reader);
    } else if (started) {
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            output = ReadAll(file, size);
            CloseHandle(file);
        }
    }
    return output;
}

/* Each line of `text` must be one of the two trace lines (CR LF or LF). */
static int CountBrokenLines(const char* text, size_t size, size_t* lines) {
    int broken = 0;
    *lines = 0;
    for (const char* line = text; line < text + size; ++*lines) {
        const char* end = memchr(line, '\n', (size_t)(text + size - line));
        if (end == NULL)
            return broken + 1; /* the output ends inside a line */
        size_t length = (size_t)(end - line);
        if (length > 0 && line[length - 1] == '\r')
            --length;
        const bool whole = (length == 16 && memcmp(line, "GetLoginCallback", 16) == 0) ||
                           (length == 22 && memcmp(line, "SetLoginResultCallback", 22) == 0);
        if (!whole && broken++ == 0)
            printf("first broken line: \"%.*s\"\n", (int)length, line);
        line = end + 1;
    }
    return broken;
}

static int TraceLines(const char* host) {
    char folder[MAX_PATH], scenario[MAX_PATH], output[MAX_PATH];
    if (GetTempPathA(sizeof folder, folder) == 0 ||
        GetTempFileNameA(folder, "krs", 0, scenario) == 0 ||
        GetTempFileNameA(folder, "kro", 0, output) == 0)
        return 3;
    FILE* file = fopen(scenario, "wb");
    if (file == NULL)
        return 3;
    fputs("{\"startup_ms\": 0, \"login_poll_ms\": 1}", file);
    fclose(file);
    SetEnvironmentVariableA("DORV_STANDIN_SCENARIO", scenario);
    SetEnvironmentVariableA("DORV_STANDIN_LOG", NULL);
    int failed = 0;
    for (int toPipe = 1; toPipe >= 0; --toPipe) {
        size_t size = 0, lines = 0;
        DWORD code = 1;
        char* text = RunWithOutput(host, toPipe != 0, output, &size, &code);
        const int broken = text != NULL ? CountBrokenLines(text, size, &lines) : -1;
        const bool ok = text != NULL && code == 0 && lines > 0 && broken == 0;
        printf("trace lines into a %s: exit status %lu, %lu lines, %d broken%s\n",
               toPipe ? "pipe" : "file", code, (unsigned long)lines, broken,
               ok ? "" : "  <- wrong");
        failed |= !ok;
        free(text);
    }
    DeleteFileA(scenario);
    DeleteFileA(output);
    return failed ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "pin") == 0)
        return Pin();
    if (argc >= 2 && strcmp(argv[1], "cycles") == 0)
        return Cycles();
    if (argc >= 3 && strcmp(argv[1], "exit-codes") == 0)
        return ExitCodes(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "exits-during-initial") == 0)
        return ExitsDuringInitial(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "trace-lines") == 0)
        return TraceLines(argv[2]);
    fprintf(stderr, "usage: windows_host_driver pin|cycles|exit-codes HOST|exits-during-initial "
                    "HOST|trace-lines HOST\n");
    return 64;
}
