/* A host whose trace lines are written from two threads at once: while each
 * login poll is out, it swaps the login callback again and again, and the
 * callback, on the service's thread, calls SetLoginCallback too.
 * Usage: trace_race_host POLLS [QUIET_MS]
 *   (with a scenario whose polls report quickly). The callback is in place
 *   before the first poll starts: the service skips a report while its slot
 *   is empty, and a host that set it only after LoginPolling would wait for
 *   good whenever the report came first. With QUIET_MS the host lets the
 *   first poll report on its own, swapping nothing for that long.
 * Standard output holds nothing but the trace lines; standard error gets
 * "polls:N reports:N" at the end. Exits 0, 1 to 3 when a call fails, or 4
 * (naming the poll) when a report has not come 30 s after its poll. */
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#endif

enum { kReportLimitMs = 30000 };

static atomic_int g_reports = ATOMIC_VAR_INIT(0);

static void ReportA(int32_t result);
static void ReportB(int32_t result);

static void ReportA(int32_t result) {
    (void)result;
    (void)SetLoginCallback(&ReportA);
    atomic_fetch_add(&g_reports, 1);
}

static void ReportB(int32_t result) {
    (void)result;
    (void)SetLoginCallback(&ReportB);
    atomic_fetch_add(&g_reports, 1);
}

#if defined(_WIN32)
static long long NowMs(void) {
    return (long long)GetTickCount64();
}

static void SleepMs(int ms) {
    Sleep((DWORD)ms);
}
#else
static long long NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void SleepMs(int ms) {
    const struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}
#endif

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3)
        return 64;
    const int polls = atoi(argv[1]);
    const int quietMs = argc == 3 ? atoi(argv[2]) : 0;
    if (!Initial("trace-race-host"))
        return 1;
    if (!SetLoginCallback(&ReportA))
        return 3;
    for (int poll = 0; poll < polls; ++poll) {
        const int before = atomic_load(&g_reports);
        const long long started = NowMs();
        if (!LoginPolling("trace-race"))
            return 2;
        if (poll == 0 && quietMs > 0)
            SleepMs(quietMs);
        for (int swap = 0; atomic_load(&g_reports) == before; ++swap) {
            if (!SetLoginCallback(swap % 2 == 0 ? &ReportA : &ReportB))
                return 3;
            if (swap % 64 == 63 && NowMs() - started > kReportLimitMs) {
                fflush(stdout);
                fprintf(stderr, "poll %d of %d: no report %d ms after it\n", poll + 1, polls,
                        kReportLimitMs);
                return 4;
            }
        }
    }
    if (!SetLoginCallback(NULL))
        return 3;
    fflush(stdout);
    fprintf(stderr, "polls:%d reports:%d\n", polls, atomic_load(&g_reports));
    return 0;
}
