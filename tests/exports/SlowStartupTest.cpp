// The one slow case: start-up that takes longer than the 30 s limit. Four
// threads call Initial at once; each gives up within the limit of its own
// start, not one after another, with nothing made; a later Initial waits on
// for the same agent and succeeds. Run once, in the main suite (label slow).
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace {

long ElapsedOf(const std::string& line) {
    const std::string field = FieldOf(line, "elapsed_ms");
    return field.empty() ? -1 : std::stol(field);
}

TEST(SlowStartupTest, EveryConcurrentInitialFailsAtItsOwnLimitAndALaterOneWaitsAgain) {
    constexpr int kThreads = 4;
    const SessionResult s = RunSession(R"({"startup_ms": 32000})",
                                       {"InitialOnThreads:4", "IsLogin", "Initial:62", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    ASSERT_EQ(s.lines.size(), kThreads + 3u);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(s.lines[i].substr(0, 13), "Initial false") << s.lines[i];
        EXPECT_GE(ElapsedOf(s.lines[i]), 30000) << s.lines[i];
        // Each at its own limit, with room for a busy machine's late wake-up:
        // one after another, the second would end after 60 s.
        EXPECT_LT(ElapsedOf(s.lines[i]), 33000) << s.lines[i];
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
