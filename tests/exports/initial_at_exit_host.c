/* A host that registers an exit handler before it loads the SDK, so the
 * handler runs after the exit-time teardown of the libraries loaded later
 * (handlers run in reverse order of registration). The handler calls Initial
 * twice, then IsLogin, and prints what they answered and how long each took.
 * Usage: initial_at_exit_host LIBRARY STATUS
 * Returns STATUS from main; prints nothing before exit begins. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef bool (*InitialFunction)(const char*);
typedef bool (*IsLoginFunction)(void);

static InitialFunction g_initial;
static IsLoginFunction g_isLogin;

static long long NowMilliseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void TimedInitial(void) {
    const long long start = NowMilliseconds();
    const bool ok = g_initial("initial-at-exit");
    printf("Initial %s elapsed_ms:%lld\n", ok ? "true" : "false", NowMilliseconds() - start);
    fflush(stdout);
}

static void CallInitialAtExit(void) {
    if (g_initial == NULL || g_isLogin == NULL)
        return;
    TimedInitial();
    TimedInitial();
    printf("IsLogin %s\n", g_isLogin() ? "true" : "false");
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    if (atexit(&CallInitialAtExit) != 0)
        return 65;
    void* sdk = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (sdk == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 66;
    }
    g_initial = (InitialFunction)dlsym(sdk, "Initial");
    g_isLogin = (IsLoginFunction)dlsym(sdk, "IsLogin");
    return atoi(argv[2]);
}
