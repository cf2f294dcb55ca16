/* A host that ends while a login report is on its way: it starts a poll, waits
 * DELAY_US microseconds after LoginPolling has returned and then ends with
 * STATUS, by returning from main or by calling exit(). The callback asks
 * IsLogin, as hosts do. Just before it ends the host prints "before-report"
 * or "after-report" on standard error.
 * Usage: exit_sweep_host return|exit DELAY_US STATUS */
#define _POSIX_C_SOURCE 200809L
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static atomic_bool g_reported = ATOMIC_VAR_INIT(false);

static void OnLoginResult(int32_t result) {
    (void)result;
    (void)IsLogin();
    atomic_store(&g_reported, true);
}

static void SleepUntil(const struct timespec* start, long delayMicroseconds) {
    struct timespec until = *start;
    until.tv_nsec += delayMicroseconds * 1000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {
    }
}

int main(int argc, char** argv) {
    if (argc != 4)
        return 64;
    const int useExit = strcmp(argv[1], "exit") == 0;
    const long delayMicroseconds = atol(argv[2]);
    const int status = atoi(argv[3]);
    if (!Initial("exit-sweep-host") || !SetLoginCallback(&OnLoginResult))
        return 1;
    if (!LoginPolling("exit-sweep-login"))
        return 1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    SleepUntil(&start, delayMicroseconds);
    fprintf(stderr, "%s\n", atomic_load(&g_reported) ? "after-report" : "before-report");
    if (useExit)
        exit(status);
    return status;
}
