// Replacing the login callback while the service's thread is inside it: the
// replacement returns only once the old function has finished, so a host (or
// a binding at its runtime's exit) can rely on the old function never running
// again; a callback may replace itself without waiting for its own end, but
// not undo a replacement that the host made meanwhile.
#include "DorvKestrinMemberServiceSDK.h"
#include "StandInScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::atomic<bool>& flag) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!flag.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

class LoginCallbackRelayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseStandInScenario(R"({"startup_ms": 0, "login_poll_ms": 1})");
        ASSERT_TRUE(Initial("relay-test"));
    }
    void TearDown() override { EXPECT_TRUE(SetLoginCallback(nullptr)); }
};

std::atomic<bool> g_slowStarted{false};
std::atomic<bool> g_slowFinished{false};

void SlowReport(int32_t) {
    g_slowStarted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_slowFinished = true;
}

TEST_F(LoginCallbackRelayTest, ReplacingWaitsUntilTheRunningCallbackHasReturned) {
    ASSERT_TRUE(SetLoginCallback(&SlowReport));
    ASSERT_TRUE(LoginPolling("slow"));
    ASSERT_TRUE(WaitUntil(g_slowStarted));
    ASSERT_TRUE(SetLoginCallback(nullptr));
    EXPECT_TRUE(g_slowFinished.load()) << "SetLoginCallback returned while the old callback ran";
}

std::atomic<int> g_secondReports{0};
std::atomic<bool> g_replacedItself{false};

void SecondReport(int32_t) {
    g_secondReports.fetch_add(1);
}

void ReplacingReport(int32_t) {
    // Would wait for its own end if the relay did not see where it is called from.
    g_replacedItself = SetLoginCallback(&SecondReport);
}

TEST_F(LoginCallbackRelayTest, ACallbackMayReplaceItselfWithoutWaitingForItself) {
    ASSERT_TRUE(SetLoginCallback(&ReplacingReport));
    ASSERT_TRUE(LoginPolling("first"));
    ASSERT_TRUE(WaitUntil(g_replacedItself));
    ASSERT_TRUE(LoginPolling("second"));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (g_secondReports.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_secondReports.load(), 1);
}

std::atomic<bool> g_cleared{false};
std::atomic<int> g_callsAfterClear{0};

void CheckedReport(int32_t) {
    if (g_cleared.load())
        g_callsAfterClear.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST_F(LoginCallbackRelayTest, NoCallOfTheOldFunctionRunsAfterTheReplacementReturned) {
    // Clear the callback at every moment relative to a report on its way.
    for (int step = 0; step < 60; ++step) {
        g_cleared = false;
        ASSERT_TRUE(SetLoginCallback(&CheckedReport));
        ASSERT_TRUE(LoginPolling("sweep"));
        std::this_thread::sleep_for(std::chrono::microseconds(50 * step));
        ASSERT_TRUE(SetLoginCallback(nullptr));
        g_cleared = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_callsAfterClear.load(), 0);
}

std::atomic<bool> g_reinstallerStarted{false};
std::atomic<bool> g_hostCleared{false};
std::atomic<int> g_reinstallDelayUs{0};
std::atomic<int> g_reinstallerCallsAfterClear{0};

// Installs itself again, after a pause, on every call.
void ReinstallingReport(int32_t) {
    if (g_hostCleared.load())
        g_reinstallerCallsAfterClear.fetch_add(1);
    g_reinstallerStarted = true;
    std::this_thread::sleep_for(std::chrono::microseconds(g_reinstallDelayUs.load()));
    SetLoginCallback(&ReinstallingReport);
}

// The host clears the callback while it runs, before or after the callback
// installs itself again; a poll after the clearing must find no function.
TEST_F(LoginCallbackRelayTest, ACallbackThatReinstallsItselfDoesNotOutliveTheHostsClearing) {
    constexpr int kRuns = 200;
    const int kDelaysUs[] = {0, 100, 500, 2000};
    for (int run = 0; run < kRuns; ++run) {
        g_hostCleared = false;
        g_reinstallerStarted = false;
        g_reinstallDelayUs = kDelaysUs[run % 4];
        ASSERT_TRUE(SetLoginCallback(&ReinstallingReport));
        ASSERT_TRUE(LoginPolling("reinstalling"));
        ASSERT_TRUE(WaitUntil(g_reinstallerStarted));
        ASSERT_TRUE(SetLoginCallback(nullptr));
        g_hostCleared = true;
        ASSERT_TRUE(LoginPolling("after the clearing"));
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    EXPECT_EQ(g_reinstallerCallsAfterClear.load(), 0) << "of " << kRuns << " polls";
}

} // namespace
