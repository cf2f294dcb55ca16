// Qt hosts of the Qt interface, each run a process of its own: a thousand
// polls with every signal on the object's thread while the host's loop keeps
// ticking, and hosts that leave at random moments of their polls with their
// own status.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kScenario[] = R"({"startup_ms": 0, "login_poll_ms": 1})";

// Runs the host offscreen, with a runtime folder of the user's own that the
// GUI classes want: one per run, removed after it.
HostRun RunQtHost(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    std::string runtime =
        (std::filesystem::temp_directory_path() / "kestrin-qt-runtime-XXXXXX").string();
    if (mkdtemp(&runtime[0]) == nullptr) // only the user may enter it
        throw std::runtime_error("mkdtemp failed");
    HostRun run = RunHost(argv, kScenario, HostOutput::Captured, limit,
                          {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime});
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return run;
}

std::vector<const char*> Kinds() {
#if defined(KESTRIN_QT_WIDGETS_HOST)
    return {"core", "widgets"};
#else
    return {"core"};
#endif
}

long Field(const std::string& output, const std::string& key) {
    const std::size_t at = output.find(key + ":");
    return at == std::string::npos ? -1 : std::stol(output.substr(at + key.size() + 1));
}

int Lines(const std::string& output, const std::string& line) {
    std::istringstream in(output);
    int count = 0;
    for (std::string text; std::getline(in, text);)
        count += text == line ? 1 : 0;
    return count;
}

struct PollHost {
    const char* kind;
    const char* thread; // where the object lives: main or worker
};

std::vector<PollHost> PollHosts() {
    std::vector<PollHost> hosts;
    for (const char* kind : Kinds())
        for (const char* thread : {"main", "worker"})
            hosts.push_back({kind, thread});
    return hosts;
}

void PrintTo(const PollHost& host, std::ostream* os) {
    *os << host.kind << "/" << host.thread;
}

class QtInterfacePollTest : public ::testing::TestWithParam<PollHost> {};

TEST_P(QtInterfacePollTest, AThousandPollsEachSignalOnTheObjectsThreadTheLoopTicking) {
    const HostRun run = RunQtHost(
        {KESTRIN_QT_INTERFACE_HOST, GetParam().kind, "polls", GetParam().thread, "1000"}, 120s);
    ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.Describe() << "\n"
                                                   << run.output << run.errors;
    EXPECT_EQ(Field(run.output, "polls"), 1000);
    EXPECT_EQ(Field(run.output, "wrong_thread"), 0);
    EXPECT_EQ(Field(run.output, "listening"), 1);
    // The loop never waits for the service: its 2 ms timer keeps coming.
    EXPECT_GT(Field(run.output, "ticks"), 10) << run.output;
    EXPECT_LT(Field(run.output, "max_gap_ms"), 1000) << run.output;
    // The relay is installed once, by initial(); polls write no trace lines.
    EXPECT_EQ(Lines(run.output, "GetLoginCallback"), 1) << run.output;
    EXPECT_EQ(Lines(run.output, "SetLoginResultCallback"), 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Hosts, QtInterfacePollTest, ::testing::ValuesIn(PollHosts()),
                         [](const ::testing::TestParamInfo<PollHost>& info) {
                             return std::string(info.param.kind) + "_" + info.param.thread;
                         });

struct ExitHost {
    const char* kind;
    const char* how; // exit, quit or slot-exit (see the host)
};

std::vector<ExitHost> ExitHosts() {
    std::vector<ExitHost> hosts;
    for (const char* kind : Kinds())
        for (const char* how : {"exit", "quit", "slot-exit"})
            hosts.push_back({kind, how});
    return hosts;
}

void PrintTo(const ExitHost& host, std::ostream* os) {
    *os << host.kind << "/" << host.how;
}

class QtInterfaceExitTest : public ::testing::TestWithParam<ExitHost> {};

// At a random moment of its polls (a report under way, queued or not yet
// come), the host leaves: the process ends with the host's status, at once.
TEST_P(QtInterfaceExitTest, LeavingDuringPollsEndsWithTheHostsStatus) {
    std::mt19937 random(std::random_device{}());
    const bool bySlot = std::string(GetParam().how) == "slot-exit";
    for (int run = 0; run < 10; ++run) {
        const int delay =
            bySlot ? 1 + static_cast<int>(random() % 20) : static_cast<int>(random() % 60);
        const int status = 1 + static_cast<int>(random() % 100);
        const HostRun host =
            RunQtHost({KESTRIN_QT_INTERFACE_HOST, GetParam().kind, "exit", GetParam().how,
                       std::to_string(delay), std::to_string(status)},
                      20s);
        EXPECT_TRUE(host.exited && host.exitStatus == status)
            << "delay " << delay << ", status " << status << ": " << host.Describe() << "\n"
            << host.errors;
        EXPECT_LT(host.elapsed, 10s) << "delay " << delay;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, QtInterfaceExitTest, ::testing::ValuesIn(ExitHosts()),
                         [](const ::testing::TestParamInfo<ExitHost>& info) {
                             std::string name = std::string(info.param.kind) + "_" + info.param.how;
                             for (char& c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

} // namespace
