// A host thread calling the exports while the agent thread runs login polls
// and calls back: every poll reports exactly once, after the login state has
// changed, and the host's results stay whole. Under ThreadSanitizer this is
// the test that shows the callback slot and the shared state are published
// safely between the two threads.
#include "DorvKestrinMemberServiceSDK.h"
#include "StandInScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_reports{0};
std::atomic<int> g_badReports{0};

void CountReport(int32_t result) {
    g_reports.fetch_add(1);
    // The member is logged in before the callback is told.
    if (result != 2 || !IsLogin())
        g_badReports.fetch_add(1);
}

void ReportA(int32_t result) {
    CountReport(result);
}

void ReportB(int32_t result) {
    CountReport(result);
}

bool WaitForReports(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_reports.load() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return g_reports.load() == count;
}

TEST(ConcurrentCallbackTest, HostCallsExportsWhileTheAgentPollsAndCallsBack) {
    UseStandInScenario(R"({"login_poll_ms": 1})");
    ASSERT_TRUE(Initial("concurrency-test"));
    const std::string expectedMember = GetUserMemberID();
    const std::string expectedCipher = EncryptStringRC4("concurrent text");
    ASSERT_FALSE(expectedMember.empty());

    constexpr int kPolls = 200;
    for (int i = 0; i < kPolls; ++i) {
        // Switching the slot while earlier polls report on the agent thread.
        ASSERT_TRUE(SetLoginCallback(i % 2 == 0 ? &ReportA : &ReportB));
        ASSERT_TRUE(LoginPolling("concurrent login"));
        EXPECT_EQ(GetUserMemberID(), expectedMember);
        EXPECT_EQ(EncryptStringRC4("concurrent text"), expectedCipher);
        EXPECT_NE(std::strstr(GetMemberInfo(), "\"Status\""), nullptr);
        EXPECT_STRNE(GetMachineId(), "");
        EXPECT_TRUE(CheckInternetConnection());
        EXPECT_TRUE(SetUsingExternalProxyDialog(i % 3 == 0));
        IsLogin();
    }
    EXPECT_TRUE(WaitForReports(kPolls)) << g_reports.load() << " of " << kPolls << " reported";
    // No poll reports twice, even given time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_reports.load(), kPolls);
    EXPECT_EQ(g_badReports.load(), 0);
    EXPECT_TRUE(SetLoginCallback(nullptr));
}

} // namespace
