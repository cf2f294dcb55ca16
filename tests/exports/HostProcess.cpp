/*
 * Starts a program with posix_spawn, sends its standard output to a file or a pipe and its
 * standard error to a file, then polls until it ends or the time limit kills it. Scenario and
 * output files live in a temporary folder that is emptied and removed once their text is in the
 * result. In the piped case a second thread fills the result's output while the calling thread
 * waits for the process, so that thread is joined before the result is returned.
 */
#include "HostProcess.h"
#include "SessionHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char* NameOf(HostOutput output) {
    switch (output) {
    case HostOutput::Captured:
        return "Captured";
    case HostOutput::Piped:
        return "Piped";
    case HostOutput::BrokenPipe:
        return "BrokenPipe";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// GoogleTest finds this overload through the argument's type and prints the name instead of the
// raw value.
void PrintTo(HostOutput output, std::ostream* out) {
    *out << NameOf(output);
}

std::string HostRun::Describe() const {
    // The time limit is tested first because a host killed by it also counts as ended by a signal,
    // and would otherwise read "signal 9".
    if (timedOut)
        return "killed after " + std::to_string(elapsed.count()) + " ms";
    if (!exited)
        return "signal " + std::to_string(signal);
    return "exit " + std::to_string(exitStatus);
}

// The first element of argv is the program's path, used without a PATH search, so argv must not be
// empty. Throws if the pipe, the start or the wait fails; a host that crashes or times out is
// reported in the result instead.
HostRun RunHost(const std::vector<std::string>& argv, const std::string& scenario,
                HostOutput output, std::chrono::milliseconds limit,
                const std::vector<std::string>& environment) {
    const std::string dir = test_support::MakeTemporaryFolder("kestrin-host-");
    const std::string scenarioPath = dir + "/scenario.json";
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    if (!scenario.empty())
        std::ofstream(scenarioPath, std::ios::binary) << scenario;

    std::vector<std::string> extra = environment;
    extra.push_back("DORV_STANDIN_SCENARIO=" + (scenario.empty() ? std::string() : scenarioPath));
    std::vector<std::string> env = ChildEnvironment(extra);
    // The pointers lead into the strings of env, which must stay alive and unchanged until the
    // spawn. The same holds for args below.
    const std::vector<char*> envp = NullTerminated(env);
    std::vector<std::string> args = argv;
    const std::vector<char*> argp = NullTerminated(args);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == HostOutput::BrokenPipe || output == HostOutput::Piped) {
        // O_CLOEXEC keeps both original ends out of the host; only the copy made on descriptor 1
        // survives the exec. A reading end inherited by the host would keep the broken pipe from
        // being broken.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // No process holds the reading end once it is closed here, so every
        // write into the pipe fails with EPIPE and raises SIGPIPE.
        if (output == HostOutput::BrokenPipe) {
            close(pipeEnds[0]);
            pipeEnds[0] = -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child starts with SIGPIPE at its default action and unblocked,
    // whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The runner's own writing end has to go, or the reader would never see the end of the output.
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    HostRun run;
    // The pipe is read while the host runs, so that its writes never wait.
    std::thread reader;
    if (pipeEnds[0] >= 0) {
        // Until the join, this thread alone touches run.output, while the calling thread sets
        // other members of the same object.
        reader = std::thread([fd = pipeEnds[0], &run] {
            char buffer[65536];
            // Zero means that every writing end is closed. An interrupted read is tried again; any
            // other error ends the loop.
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
                if (got > 0)
                    run.output.append(buffer, static_cast<std::size_t>(got));
                else if (errno != EINTR)
                    break;
            }
            close(fd);
        });
    }
    // With no child and the writing end closed, the reader finishes at once. It must be joined
    // before the throw, since destroying a joinable thread terminates the test program.
    if (spawned != 0) {
        if (reader.joinable())
            reader.join();
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        // The flag makes the kill happen once. The loop then goes on until waitpid has collected
        // the killed process and its status.
        if (std::chrono::steady_clock::now() - start > limit && !run.timedOut) {
            run.timedOut = true;
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken before the reader is joined, so it covers the process and up to about one polling
    // step, not the draining of the pipe.
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (reader.joinable())
        reader.join();
    else
        run.output = test_support::ReadFile(outPath);
    run.errors = test_support::ReadFile(errPath);
    // The files go first because rmdir removes only an empty folder.
    for (const std::string& path : {scenarioPath, outPath, errPath})
        std::remove(path.c_str());
    rmdir(dir.c_str());
    return run;
}
