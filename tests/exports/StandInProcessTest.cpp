// The stand-in in hosts that do what POSIX allows: fork while the service
// runs, or name a scenario "file" that is a device or a FIFO. Each case runs
// in a process of its own.
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ProcessRun {
    int exitStatus = -1; // -2: still running after the time limit
    double seconds = 0;
    std::string output; // standard output and error together
};

// Runs `args` with the stand-in's variables set as given, optionally under a
// limit on its address space, and kills it after `limit`.
ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& scenario,
                      const std::string& log, rlim_t addressSpaceLimit = RLIM_INFINITY,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
    char outTemplate[] = "/tmp/kestrin-standin-out-XXXXXX";
    const int out = mkstemp(outTemplate);
    ProcessRun run;
    if (out < 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, 1);
        dup2(out, 2);
        setenv("DORV_STANDIN_SCENARIO", scenario.c_str(), 1);
        setenv("DORV_STANDIN_LOG", log.c_str(), 1);
        const rlimit space{addressSpaceLimit, addressSpaceLimit};
        setrlimit(RLIMIT_AS, &space);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.exitStatus = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buffer[4096];
    lseek(out, 0, SEEK_SET);
    for (ssize_t got; (got = read(out, buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(out);
    unlink(outTemplate);
    return run;
}

// ---- fork ----

// A child must not use the library without exec, but one that does anyway
// must neither find the call log's lock held by a thread fork left behind nor
// wait at exit for the agent's loop, which the child does not have.
TEST(StandInForkTest, ChildrenNeitherHangOnTheLogNorWaitAtExit) {
#if defined(KESTRIN_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizer's runtime winds each forked child down on its own";
#endif
    char logTemplate[] = "/tmp/kestrin-fork-log-XXXXXX";
    const int log = mkstemp(logTemplate);
    ASSERT_GE(log, 0);
    close(log);
    const ProcessRun run = RunProcess({KESTRIN_FORK_DRIVER, "40"}, "", logTemplate);
    unlink(logTemplate);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("children:40 hung:0 slow:0"), std::string::npos) << run.output;
}

// ---- what the scenario file may be ----

struct UnreadableScenario {
    const char* name;
    std::string path;
    rlim_t addressSpaceLimit;
    std::string cause;
};

void PrintTo(const UnreadableScenario& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableScenarioTest : public ::testing::TestWithParam<UnreadableScenario> {};

// One line on standard error that names the file and what is wrong, exit
// status 2, within seconds: no read without end, no exhausted memory.
TEST_P(UnreadableScenarioTest, IsRefusedAtOnceWithOneLine) {
    const UnreadableScenario& c = GetParam();
#if defined(KESTRIN_UNDER_SANITIZER)
    if (c.addressSpaceLimit != RLIM_INFINITY)
        GTEST_SKIP() << "the sanitizer's runtime needs more address space than the limit";
#endif
    const ProcessRun run = RunProcess({KESTRIN_SESSION_DRIVER, "Initial:61", "IsLogin"}, c.path, "",
                                      c.addressSpaceLimit);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_LT(run.seconds, 5.0);
    EXPECT_EQ(run.output, "dorv stand-in: scenario file " + c.path + ": " + c.cause + "\n");
}

std::string MakeFifo() {
    const std::string path = "/tmp/kestrin-scenario-fifo-" + std::to_string(getpid());
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0)
        return "<no fifo>";
    return path; // nobody ever writes it
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableScenarioTest,
    ::testing::Values(
        UnreadableScenario{"DevZero", "/dev/zero", RLIM_INFINITY, "not a regular file"},
        UnreadableScenario{"DevZeroUnderAMemoryLimit", "/dev/zero", rlim_t{512} << 20,
                           "not a regular file"},
        UnreadableScenario{"FifoNobodyWrites", MakeFifo(), RLIM_INFINITY, "not a regular file"},
        UnreadableScenario{"Folder", "/tmp", RLIM_INFINITY, "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size limit, 1 MiB: a scenario of exactly that size is read, one byte
// more is refused.
TEST(ScenarioSizeTest, OneMebibyteIsReadOneByteMoreIsRefused) {
    const std::size_t limit = std::size_t{1} << 20;
    std::string atLimit = R"({"logged_in": true})";
    atLimit.resize(limit, ' ');
    const SessionResult read = RunSession(atLimit, {"Initial:61", "IsLogin"});
    EXPECT_EQ(read.exitStatus, 0) << read.errors;
    EXPECT_EQ(read.LinesStartingWith("IsLogin"), std::vector<std::string>{"IsLogin true"});

    const SessionResult refused = RunSession(atLimit + " ", {"Initial:61", "IsLogin"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.errors, "dorv stand-in: scenario file " + refused.scenarioPath +
                                  ": larger than the limit of 1048576 bytes\n");
}

} // namespace
