#include "TraceLines.h"

#include <cstdio>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#endif

namespace {

#if !defined(_WIN32)
// A write into a pipe whose reader has gone raises SIGPIPE on the writing
// thread, and its default action ends the process: a host piped into
// `head -1` would die of the library's trace lines. While a line is written,
// SIGPIPE stays blocked on this thread; a SIGPIPE that the write raised is
// taken off again before the thread's own mask comes back, so the host never
// sees it. One that was pending before is the host's own and is left alone.
class SigpipeSuppression {
  public:
    SigpipeSuppression() {
        sigemptyset(&m_pipeSignal);
        sigaddset(&m_pipeSignal, SIGPIPE);
        m_bBlocked = pthread_sigmask(SIG_BLOCK, &m_pipeSignal, &m_previousMask) == 0;
        m_bWasPending = m_bBlocked && IsPipeSignalPending();
    }

    ~SigpipeSuppression() {
        if (!m_bBlocked)
            return;
        if (!m_bWasPending && IsPipeSignalPending()) {
            const timespec noWait{0, 0};
            while (sigtimedwait(&m_pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }

    SigpipeSuppression(const SigpipeSuppression&) = delete;
    SigpipeSuppression& operator=(const SigpipeSuppression&) = delete;

  private:
    static bool IsPipeSignalPending() {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t m_pipeSignal;
    sigset_t m_previousMask;
    bool m_bBlocked = false;
    bool m_bWasPending = false;
};
#else
// Windows raises no signal for a broken pipe; the write just fails.
class SigpipeSuppression {};
#endif

} // namespace

void WriteTraceLine(const char* line) {
    [[maybe_unused]] const SigpipeSuppression suppression;
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
