// Initial never blocks a host for good: it gives up at once when the agent has
// ended, as it does in a handler that runs while the process exits, or when a
// signal handler re-enters it on the thread it interrupted. (The 30 s limit
// itself: SlowStartupTest.cpp.)
#include "HostProcess.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

long ElapsedOf(const std::string& line) {
    const std::string field = FieldOf(line, "elapsed_ms");
    return field.empty() ? -1 : std::stol(field);
}

// The handler was registered before the library was loaded, so it runs after
// the service's own exit-time teardown: the agent it starts returns at once.
TEST(StartupLimitTest, InitialDuringExitReturnsFalseAtOnceAndTheHostKeepsItsStatus) {
    const HostRun run = RunHost({KESTRIN_INITIAL_AT_EXIT_HOST, KESTRIN_SDK_LIBRARY, "7"}, "",
                                HostOutput::Captured, seconds(20));
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.output << run.errors;
    EXPECT_EQ(run.exitStatus, 7) << run.errors;
    const std::vector<std::string> lines = LinesOf(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].substr(0, 13), "Initial false") << lines[i];
        // Far below the 30 s limit: the agent's end, not the limit, ended the wait.
        EXPECT_GE(ElapsedOf(lines[i]), 0) << lines[i];
        EXPECT_LT(ElapsedOf(lines[i]), 20000) << lines[i];
    }
    // Nothing was published: the exports that need the service still refuse.
    EXPECT_EQ(lines[2], "IsLogin false");
}

// A signal handler that calls Initial while it interrupts Initial on the same
// thread: the handler's call returns false at once instead of waiting for
// start-up that its own thread holds up; the interrupted call goes on.
TEST(StartupLimitTest, InitialFromAHandlerThatInterruptedInitialReturnsFalseAtOnce) {
    const SessionResult s = RunSession(R"({"startup_ms": 3000, "logged_in": true})",
                                       {"InitialInSignalHandler:200", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[0].substr(0, 12), "Initial true") << s.lines[0];
    EXPECT_EQ(s.lines[1].substr(0, 16), "handler result:0") << s.lines[1];
    // Start-up had 2.8 s to go when the handler ran.
    EXPECT_LT(ElapsedOf(s.lines[1]), 2500) << s.lines[1];
    EXPECT_EQ(s.lines[2], "IsLogin true");
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);
    EXPECT_EQ(s.CallsOf("CDorvMemberWebService").size(), 1u);
}

} // namespace
