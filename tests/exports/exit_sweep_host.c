/* A host that ends while a login report is on its way: it starts a poll, waits
 * DELAY_US microseconds after LoginPolling has returned and then ends with
 * STATUS, by returning from main or by calling exit(). The callback asks
 * IsLogin, as hosts do, and takes 3 ms. Just before it ends the host prints
 * "before-report", "during-report" or "after-report" on standard error.
 * Usage: exit_sweep_host return|exit DELAY_US STATUS */
#define _POSIX_C_SOURCE 200809L
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* 0: no report yet, 1: the callback is running, 2: it has returned. */
static atomic_int g_reportState = ATOMIC_VAR_INIT(0);

/* Takes a few milliseconds, so that some hosts end while it runs. */
static void OnLoginResult(int32_t result) {
    (void)result;
    atomic_store(&g_reportState, 1);
    (void)IsLogin();
    struct timespec pause = {0, 3000000L};
    nanosleep(&pause, NULL);
    (void)IsLogin();
    atomic_store(&g_reportState, 2);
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
    static const char* const kStates[] = {"before-report", "during-report", "after-report"};
    fprintf(stderr, "%s\n", kStates[atomic_load(&g_reportState)]);
    if (useExit)
        exit(status);
    return status;
}
