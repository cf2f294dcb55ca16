// SetLoginCallback's trace lines: written into a pipe whose reader has gone,
// the host lives on with its own exit status, every call returns as usual,
// the host's signal mask comes back unchanged and no SIGPIPE is left for it,
// while a SIGPIPE of the host's own stays pending. Written from two threads
// at once, each line stays whole.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

struct PipeCase {
    const char* mode;
    const char* signalLine; // what the host finds after the calls
};

void PrintTo(const PipeCase& c, std::ostream* out) {
    *out << c.mode;
}

class TracePipeTest : public ::testing::TestWithParam<PipeCase> {};

TEST_P(TracePipeTest, HostKeepsItsStatusAndItsSignals) {
    const HostRun run = RunHost({KESTRIN_TRACE_PIPE_HOST, GetParam().mode, "3"}, "",
                                HostOutput::BrokenPipe, std::chrono::seconds(20));
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.errors;
    EXPECT_EQ(run.exitStatus, 3) << run.errors;
    EXPECT_EQ(run.errors, std::string("SetLoginCallback false\n"
                                      "SetLoginCallback true\n"
                                      "SetLoginCallback true\n") +
                              GetParam().signalLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, TracePipeTest,
                         ::testing::Values(PipeCase{"default", "pending:no mask:same"},
                                           PipeCase{"blocked", "pending:no mask:same"},
                                           PipeCase{"pending", "pending:yes mask:same"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The host swaps the callback while each poll is out and the callback calls
// SetLoginCallback too, so both threads write lines at once: every line of
// standard output must be one of the two texts, whatever it is. In the quiet
// case the host swaps nothing until well after the first poll has reported:
// that report must reach the callback set before the poll, or the host waits
// for it (up to its own 30 s, then says which poll got none).
struct RaceCase {
    HostOutput output;
    const char* quietMs; // "0": the host swaps at once
    const char* name;
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

class TraceRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TraceRaceTest, EveryLineIsOneOfTheTwoTexts) {
    constexpr int kPolls = 200;
    // A hang's bound: the host itself gives up 30 s after a poll without a
    // report; a healthy run takes a second or two even under a sanitizer.
    const HostRun run = RunHost(
        {KESTRIN_TRACE_RACE_HOST, std::to_string(kPolls), GetParam().quietMs},
        R"({"startup_ms": 0, "login_poll_ms": 1})", GetParam().output, std::chrono::seconds(120));
    ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.errors;
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "polls:200 reports:200\n");
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.back(), '\n') << "the output ends inside a line";
    std::istringstream lines(run.output);
    std::size_t count = 0;
    std::size_t broken = 0;
    std::string firstBroken;
    for (std::string line; std::getline(lines, line); ++count) {
        if (line != "GetLoginCallback" && line != "SetLoginResultCallback" && broken++ == 0)
            firstBroken = line;
    }
    EXPECT_EQ(broken, 0u) << "of " << count << " lines; the first: \"" << firstBroken << "\"";
}

INSTANTIATE_TEST_SUITE_P(Outputs, TraceRaceTest,
                         ::testing::Values(RaceCase{HostOutput::Piped, "0", "Piped"},
                                           RaceCase{HostOutput::Captured, "0", "Captured"},
                                           RaceCase{HostOutput::Piped, "50",
                                                    "PipedQuietFirstPoll"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
