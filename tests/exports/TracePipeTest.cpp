// SetLoginCallback's trace lines written into a pipe whose reader has gone:
// the host lives on with its own exit status, every call returns as usual,
// the host's signal mask comes back unchanged and no SIGPIPE is left for it,
// while a SIGPIPE of the host's own stays pending.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <ostream>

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

} // namespace
