/* A host whose trace lines are written from two threads at once: while each
 * login poll is out, it swaps the login callback again and again, and the
 * callback, on the service's thread, calls SetLoginCallback too.
 * Usage: trace_race_host POLLS (with a scenario whose polls report quickly)
 * Standard output holds nothing but the trace lines; standard error gets
 * "polls:N reports:N" at the end. Exits 0, or 1 to 3 when a call fails. */
#include <DorvKestrinMemberServiceSDK.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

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

int main(int argc, char** argv) {
    if (argc != 2)
        return 64;
    const int polls = atoi(argv[1]);
    if (!Initial("trace-race-host"))
        return 1;
    for (int poll = 0; poll < polls; ++poll) {
        const int before = atomic_load(&g_reports);
        if (!LoginPolling("trace-race"))
            return 2;
        for (int swap = 0; atomic_load(&g_reports) == before; ++swap)
            if (!SetLoginCallback(swap % 2 == 0 ? &ReportA : &ReportB))
                return 3;
    }
    if (!SetLoginCallback(NULL))
        return 3;
    fflush(stdout);
    fprintf(stderr, "polls:%d reports:%d\n", polls, atomic_load(&g_reports));
    return 0;
}
