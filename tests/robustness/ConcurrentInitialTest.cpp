// Initial from several host threads at once (say, two plug-ins of one host that
// each start the service first): start-up is serialised, every call returns
// true, and one agent and one service are started, not one per caller.
#include "DorvKestrinMemberServiceSDK.h"
#include "StandInCallLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ConcurrentInitialTest, CallsAtOnceStartOneAgentAndOneService) {
    // The agent's start-up takes a while, so the later callers wait on the first.
    UseStandInScenario(R"({"startup_ms": 50})");
    constexpr int kCallers = 8;
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            if (Initial("concurrent-initial-test"))
                started.fetch_add(1);
        });
    }
    go.store(true);
    for (std::thread& caller : callers)
        caller.join();

    EXPECT_EQ(started.load(), kCallers);
    EXPECT_EQ(CountStandInCalls("Start"), 1);
    EXPECT_EQ(CountStandInCalls("CDorvMemberWebService"), 1);
}

} // namespace
