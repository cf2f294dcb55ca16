// A C host that ends while a login report is on its way, at 0.5 ms steps
// across the report's window, by returning from main and by exit(): every run
// ends with the host's own status, without a crash or a hang.
#include "HostProcess.h"

#include <gtest/gtest.h>

namespace {

constexpr int kRuns = 60;
constexpr long kStepMicroseconds = 500;
// The poll reports 10 ms after LoginPolling; the sweep runs on to 29.5 ms.
const char kScenario[] = R"({"startup_ms": 0, "login_poll_ms": 10})";

class ExitSweepTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitSweepTest, EveryRunEndsWithTheHostsOwnStatus) {
    int beforeReport = 0;
    int afterReport = 0;
    for (int run = 0; run < kRuns; ++run) {
        const long delay = run * kStepMicroseconds;
        const int status = 40 + run % 50;
        const HostRun host = RunHost(
            {KESTRIN_EXIT_SWEEP_HOST, GetParam(), std::to_string(delay), std::to_string(status)},
            kScenario, HostOutput::Captured, std::chrono::seconds(10));
        ASSERT_TRUE(host.exited && host.exitStatus == status)
            << "ending " << delay << " us after LoginPolling: " << host.Describe()
            << ", expected exit " << status << "\n"
            << host.errors;
        if (host.errors == "before-report\n")
            ++beforeReport;
        else if (host.errors == "after-report\n")
            ++afterReport;
        else
            ADD_FAILURE() << "ending " << delay << " us after LoginPolling: " << host.errors;
    }
    // The sweep ended hosts both before and after the report arrived.
    EXPECT_GT(beforeReport, 0);
    EXPECT_GT(afterReport, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitSweepTest, ::testing::Values("return", "exit"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
