// Loading and unloading the library at run time, each case in a process of
// its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct DriverRun {
    int exitStatus;
    std::string output;
    int threadsBefore = -1; // as the driver reported them
    int threadsAfter = -1;
};

DriverRun RunUnloadDriver(const std::string& mode) {
    const std::string command = std::string("'") + KESTRIN_UNLOAD_DRIVER + "' '" +
                                KESTRIN_SDK_LIBRARY + "' " + mode + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    DriverRun run{-1, ""};
    if (pipe == nullptr)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        run.output += buffer;
    const int status = pclose(pipe);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::sscanf(run.output.c_str(), "threads before:%d after:%d", &run.threadsBefore,
                &run.threadsAfter);
    return run;
}

TEST(UnloadTest, LoadAndUnloadWithoutCallsStartsNoThread) {
    const DriverRun run = RunUnloadDriver("plain");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_GE(run.threadsBefore, 1) << run.output;
    EXPECT_EQ(run.threadsAfter, run.threadsBefore);
}

TEST(UnloadTest, UnloadAfterInitialKeepsTheAgentRunningSafely) {
    const DriverRun run = RunUnloadDriver("initial");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // The agent thread is still there: the library stayed mapped under it.
    ASSERT_GE(run.threadsBefore, 1) << run.output;
    EXPECT_EQ(run.threadsAfter, run.threadsBefore + 1);
}

} // namespace
