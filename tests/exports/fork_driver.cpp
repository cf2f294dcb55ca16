// A host that forks while the service is running, as a POSIX host might
// before it execs: each child makes one call into the library (the stand-in
// logs it) and exits. Prints "children:N hung:H slow:S" and exits 0.
//   fork_driver CHILDREN
// A child that has not ended after 10 s counts as hung (and is killed); one
// that took more than 1 s plus four times what a plain child took (forked just
// before, ending at once with _exit) counts as slow: a busy machine slows both.
#include "DorvKestrinMemberServiceSDK.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};

// Keeps the stand-in's call log busy on another thread, so that a fork often
// comes while that thread holds the log's lock.
void CallWithoutPause() {
    while (!g_stop.load())
        IsLogin();
}

// How long the child took to end, or a negative number when it was still
// running after `limit` and had to be killed.
double WaitForChild(pid_t child, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int children = argc > 1 ? std::atoi(argv[1]) : 20;
    if (!Initial("fork-host"))
        return 3;
    std::thread busy(&CallWithoutPause);
    int hung = 0;
    int slow = 0;
    for (int i = 0; i < children; ++i) {
        std::fflush(stdout);
        const pid_t plainChild = fork();
        if (plainChild < 0)
            return 4;
        if (plainChild == 0)
            _exit(0);
        const double plain = WaitForChild(plainChild, std::chrono::milliseconds(10000));
        const pid_t child = fork();
        if (child < 0)
            return 4;
        if (child == 0) {
            IsLogin();
            std::exit(0); // the normal exit, with the library's exit handlers
        }
        const double took = WaitForChild(child, std::chrono::milliseconds(10000));
        hung += took < 0;
        slow += took > 1.0 + 4 * plain;
    }
    g_stop.store(true);
    busy.join();
    std::printf("children:%d hung:%d slow:%d\n", children, hung, slow);
    return 0;
}
