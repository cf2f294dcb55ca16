/* A host whose standard output is a pipe that nobody reads any more: each
 * SetLoginCallback writes its two trace lines into it. The host reports on
 * standard error and returns STATUS from main.
 * Usage: trace_pipe_host MODE STATUS
 *   default: SIGPIPE at its default action and unblocked
 *   blocked: the host keeps SIGPIPE blocked itself and unblocks it at the end
 *   pending: as blocked, with a SIGPIPE of the host's own already pending
 * Prints "SetLoginCallback <bool>" per call, then "pending:<yes|no>" (a
 * SIGPIPE pending after the calls) and "mask:<same|changed>". */
#define _POSIX_C_SOURCE 200809L
#include <DorvKestrinMemberServiceSDK.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void OnLoginResult(int32_t result) {
    (void)result;
}

static int IsPipeSignalPending(void) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    const char* mode = argv[1];
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (strcmp(mode, "default") != 0)
        pthread_sigmask(SIG_BLOCK, &pipeSignal, NULL);
    if (strcmp(mode, "pending") == 0)
        pthread_kill(pthread_self(), SIGPIPE);
    sigset_t maskBefore;
    pthread_sigmask(SIG_SETMASK, NULL, &maskBefore);

    /* Before Initial the lines are written too, and the call returns false. */
    fprintf(stderr, "SetLoginCallback %s\n", SetLoginCallback(&OnLoginResult) ? "true" : "false");
    if (!Initial("trace-pipe-host")) {
        fprintf(stderr, "Initial failed\n");
        return 1;
    }
    fprintf(stderr, "SetLoginCallback %s\n", SetLoginCallback(&OnLoginResult) ? "true" : "false");
    fprintf(stderr, "SetLoginCallback %s\n", SetLoginCallback(NULL) ? "true" : "false");

    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, NULL, &maskAfter);
    const int pending = IsPipeSignalPending();
    int sameMask = 1;
    for (int signal = 1; signal < 32; ++signal)
        if (sigismember(&maskBefore, signal) != sigismember(&maskAfter, signal))
            sameMask = 0;
    fprintf(stderr, "pending:%s mask:%s\n", pending ? "yes" : "no", sameMask ? "same" : "changed");
    if (strcmp(mode, "pending") == 0) {
        /* Take the host's own signal back before unblocking. */
        int taken = 0;
        sigwait(&pipeSignal, &taken);
    }
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, NULL);
    return atoi(argv[2]);
}
