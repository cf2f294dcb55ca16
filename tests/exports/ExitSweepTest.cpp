// A C host that ends while a login report is on its way, at 0.5 ms steps
// across the report's window, by returning from main and by exit(): every run
// ends with the host's own status, without a crash or a hang.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 60;
constexpr long kStepMicroseconds = 500;
// The poll reports 10 ms after LoginPolling and the callback takes 3 ms; the
// sweep runs on to 29.5 ms.
const char kScenario[] = R"({"startup_ms": 0, "login_poll_ms": 10})";

constexpr int kParallelHosts = 4;

long DelayOf(int run) {
    return run * kStepMicroseconds;
}

// A status of the host's own for each run, so a run that ends with another
// one's status, or with 0, shows.
int StatusOf(int run) {
    return 40 + run % 50;
}

class ExitSweepTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitSweepTest, EveryRunEndsWithTheHostsOwnStatus) {
    // A few hosts at a time: under a sanitizer each process takes a second or
    // more to start and end. The limit only ends a host that hangs: a host
    // that ends takes a fraction of it however busy the machine is.
    std::vector<HostRun> runs(kRuns);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kParallelHosts; ++worker)
        workers.emplace_back([&] {
            for (int run = next++; run < kRuns; run = next++)
                runs[run] = RunHost({KESTRIN_EXIT_SWEEP_HOST, GetParam(),
                                     std::to_string(DelayOf(run)), std::to_string(StatusOf(run))},
                                    kScenario, HostOutput::Captured, std::chrono::seconds(60));
        });
    for (std::thread& worker : workers)
        worker.join();

    int beforeReport = 0;
    int afterReport = 0;
    for (int run = 0; run < kRuns; ++run) {
        const HostRun& host = runs[run];
        EXPECT_TRUE(host.exited && host.exitStatus == StatusOf(run))
            << "ending " << DelayOf(run) << " us after LoginPolling: " << host.Describe()
            << ", expected exit " << StatusOf(run) << "\n"
            << host.errors;
        if (host.errors == "before-report\n")
            ++beforeReport;
        else if (host.errors == "after-report\n" || host.errors == "during-report\n")
            ++afterReport;
        else
            ADD_FAILURE() << "ending " << DelayOf(run) << " us after LoginPolling: " << host.errors;
    }
    // The sweep ended hosts both before the report arrived and after.
    EXPECT_GT(beforeReport, 0);
    EXPECT_GT(afterReport, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitSweepTest, ::testing::Values("return", "exit"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
