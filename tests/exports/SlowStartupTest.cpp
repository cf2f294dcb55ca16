// The one slow case: start-up that ends just after the 30 s limit, within what
// would be the last poll interval. Eight threads call Initial at once; each
// gives up within the limit of its own start, not one after another and not
// one poll interval late, with nothing made; a later Initial waits on for the
// same agent and succeeds. Run once, in the main suite (label slow).
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace {

long long MicrosecondsOf(const std::string& line) {
    const std::string field = FieldOf(line, "elapsed_us");
    return field.empty() ? -1 : std::stoll(field);
}

TEST(SlowStartupTest, EveryConcurrentInitialFailsWithinItsOwnLimitAndALaterOneWaitsAgain) {
    constexpr int kThreads = 8;
    constexpr long long kLimitUs = 30'000'000;
    const SessionResult s = RunSession(R"({"startup_ms": 30005})",
                                       {"InitialOnThreads:8", "IsLogin", "Initial:62", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    ASSERT_EQ(s.lines.size(), kThreads + 3u);
    for (int i = 0; i < kThreads; ++i) {
        // A start-up that ends after the limit is a failure, and the last
        // wait ends within the limit.
        EXPECT_EQ(s.lines[i].substr(0, 13), "Initial false") << s.lines[i];
        EXPECT_GE(MicrosecondsOf(s.lines[i]), kLimitUs - 20'000) << s.lines[i];
        EXPECT_LE(MicrosecondsOf(s.lines[i]), kLimitUs) << s.lines[i];
    }
    EXPECT_EQ(s.lines[kThreads], "IsLogin false");
    EXPECT_EQ(s.lines[kThreads + 1].substr(0, 12), "Initial true");
    EXPECT_EQ(s.lines[kThreads + 2], "IsLogin false");
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);
    const std::vector<LoggedCall> constructed = s.CallsOf("CDorvMemberWebService");
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(RenderJson(constructed[0].args), R"(["b",false,10000,0])");
}

} // namespace
