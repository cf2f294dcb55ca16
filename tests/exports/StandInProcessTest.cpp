// The stand-in in hosts that do what POSIX allows: fork while the service
// runs, name a scenario file or a call log that is a device or a FIFO, or
// close a standard stream. Each case runs in a process of its own.
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A fresh folder under the temporary folder, removed with all it holds.
class TemporaryFolder {
  public:
    TemporaryFolder() : m_path(test_support::MakeTemporaryFolder("kestrin-standin-")) {}
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

struct ProcessRun {
    int exitStatus = -1; // -2: still running after the time limit
    double seconds = 0;
    std::string output; // standard output and error together
};

// Runs `args` with the stand-in's variables set as given, optionally under a
// limit on its address space or on the size of the files it writes (with
// SIGXFSZ ignored, a write past it is cut short or fails with EFBIG, as on a
// full disk), and kills it after `limit`.
ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& scenario,
                      const std::string& log, rlim_t addressSpaceLimit = RLIM_INFINITY,
                      std::chrono::seconds limit = std::chrono::seconds(20),
                      rlim_t fileSizeLimit = RLIM_INFINITY) {
    const TemporaryFolder folder;
    const std::string outPath = folder.Path("output.txt");
    const int out = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProcessRun run;
    if (out < 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, 1);
        dup2(out, 2);
        setenv("DORV_STANDIN_SCENARIO", scenario.c_str(), 1);
        setenv("DORV_STANDIN_LOG", log.c_str(), 1);
        const rlimit space{addressSpaceLimit, addressSpaceLimit};
        setrlimit(RLIMIT_AS, &space);
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &size);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.exitStatus = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buffer[4096];
    lseek(out, 0, SEEK_SET);
    for (ssize_t got; (got = read(out, buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(out);
    return run;
}

// How long a refusal "at once" may take: 5 s beside what a plain session
// of the same steps (default scenario, no log) takes on this machine now,
// so that a slow or busy machine or a sanitizer raises the limit with it.
// A wait without end runs into RunProcess's limit instead.
double PromptLimitSeconds(const std::vector<std::string>& args) {
    const ProcessRun plain = RunProcess(args, "", "");
    EXPECT_EQ(plain.exitStatus, 0) << "the plain session: " << plain.output;
    return 5.0 + 4 * plain.seconds;
}

// ---- fork ----

// A child must not use the library without exec, but one that does anyway
// must neither find the call log's lock held by a thread fork left behind nor
// wait at exit for the agent's loop, which the child does not have.
TEST(StandInForkTest, ChildrenNeitherHangOnTheLogNorWaitAtExit) {
#if defined(KESTRIN_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizer's runtime winds each forked child down on its own";
#endif
    const TemporaryFolder folder;
    const ProcessRun run = RunProcess({KESTRIN_FORK_DRIVER, "40"}, "", folder.Path("calls.log"));
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("children:40 hung:0 slow:0"), std::string::npos) << run.output;
}

// ---- what the scenario file may be ----

// The path of a FIFO that nobody ever writes, made in `folder`.
std::string MakeFifo(const TemporaryFolder& folder) {
    const std::string path = folder.Path("fifo");
    if (mkfifo(path.c_str(), 0600) != 0)
        return "<no fifo>";
    return path;
}

constexpr char kFifo[] = "<a FIFO>";

struct UnreadableScenario {
    const char* name;
    std::string path; // kFifo: a FIFO made for the case
    rlim_t addressSpaceLimit;
    std::string cause;
};

void PrintTo(const UnreadableScenario& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableScenarioTest : public ::testing::TestWithParam<UnreadableScenario> {};

// One line on standard error that names the file and what is wrong, exit
// status 2, within seconds: no read without end, no exhausted memory.
TEST_P(UnreadableScenarioTest, IsRefusedAtOnceWithOneLine) {
    const UnreadableScenario& c = GetParam();
#if defined(KESTRIN_UNDER_SANITIZER)
    if (c.addressSpaceLimit != RLIM_INFINITY)
        GTEST_SKIP() << "the sanitizer's runtime needs more address space than the limit";
#endif
    const TemporaryFolder folder;
    const std::string path = c.path == kFifo ? MakeFifo(folder) : c.path;
    const std::vector<std::string> args = {KESTRIN_SESSION_DRIVER, "Initial:61", "IsLogin"};
    const double limit = PromptLimitSeconds(args);
    const ProcessRun run = RunProcess(args, path, "", c.addressSpaceLimit);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_LT(run.seconds, limit);
    EXPECT_EQ(run.output, "dorv stand-in: scenario file " + path + ": " + c.cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableScenarioTest,
    ::testing::Values(
        UnreadableScenario{"DevZero", "/dev/zero", RLIM_INFINITY, "not a regular file"},
        UnreadableScenario{"DevZeroUnderAMemoryLimit", "/dev/zero", rlim_t{512} << 20,
                           "not a regular file"},
        UnreadableScenario{"FifoNobodyWrites", kFifo, RLIM_INFINITY, "not a regular file"},
        UnreadableScenario{"Folder", "/tmp", RLIM_INFINITY, "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size limit, 1 MiB: a scenario of exactly that size is read, one byte
// more is refused.
TEST(ScenarioSizeTest, OneMebibyteIsReadOneByteMoreIsRefused) {
    const std::size_t limit = std::size_t{1} << 20;
    std::string atLimit = R"({"logged_in": true})";
    atLimit.resize(limit, ' ');
    const SessionResult read = RunSession(atLimit, {"Initial:61", "IsLogin"});
    EXPECT_EQ(read.exitStatus, 0) << read.errors;
    EXPECT_EQ(read.LinesStartingWith("IsLogin"), std::vector<std::string>{"IsLogin true"});

    const SessionResult refused = RunSession(atLimit + " ", {"Initial:61", "IsLogin"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.errors, "dorv stand-in: scenario file " + refused.scenarioPath +
                                  ": larger than the limit of 1048576 bytes\n");
}

// ---- what the call log may be ----

// A call log that is a FIFO, with or without a reader: refused at once with
// one line on standard error, and the session goes on without a log (an
// open that waited for a reader, or writes that waited for it to read, would
// hold Initial and every call for good).
TEST(CallLogFileTest, AFifoIsRefusedWithOneLineAndTheSessionGoesOn) {
    constexpr int kRuns = 5;
    const std::vector<std::string> args = {
        KESTRIN_SESSION_DRIVER, "Initial:61",   "SetLoginCallback:record",
        "LoginPolling:62",      "WaitCallback", "IsLogin"};
    const double limit = PromptLimitSeconds(args);
    for (bool withReader : {false, true}) {
        for (int i = 0; i < kRuns; ++i) {
            SCOPED_TRACE(std::string(withReader ? "a reader" : "no reader") + ", run " +
                         std::to_string(i));
            const TemporaryFolder folder;
            const std::string fifo = MakeFifo(folder);
            const int reader =
                withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            ASSERT_EQ(reader >= 0, withReader);
            const ProcessRun run = RunProcess(args, "", fifo);
            char byte = 0;
            const ssize_t logged = withReader ? read(reader, &byte, 1) : 0;
            if (reader >= 0)
                close(reader);
            EXPECT_EQ(run.exitStatus, 0) << run.output;
            EXPECT_LT(run.seconds, limit);
            const std::string refusal =
                "dorv stand-in: call log " + fifo + ": " +
                (withReader ? "not a regular file" : "cannot open it (No such device or address)") +
                "; running without a log\n";
            EXPECT_EQ(run.output.find(refusal), run.output.rfind(refusal)) << run.output;
            EXPECT_NE(run.output.find(refusal), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("WaitCallback true\nIsLogin true\n"), std::string::npos)
                << run.output;
            EXPECT_LE(logged, 0) << "a line reached the FIFO";
        }
    }
}

// A call log that runs out of room in the middle of a line (the file system
// is full): the partial line is cut off again, standard error is told once,
// no later line is written, and the session goes on. A log of whole lines
// before that is kept as it was.
TEST(CallLogFileTest, ALogThatRunsOutOfRoomEndsAfterItsLastWholeLine) {
    constexpr int kRuns = 3;
    constexpr std::size_t kEarlierBytes = 64 * 1024;
    constexpr std::size_t kRoom = 300; // a few lines, then one that does not fit
    constexpr int kCalls = 20;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const TemporaryFolder folder;
        const std::string log = folder.Path("calls.log");
        std::string earlier;
        while (earlier.size() < kEarlierBytes)
            earlier += "{\"op\": \"IsMemberLogIn\", \"args\": []}\n";
        std::ofstream(log, std::ios::binary) << earlier;
        std::vector<std::string> args{KESTRIN_SESSION_DRIVER, "Initial:61"};
        for (int call = 0; call < kCalls; ++call)
            args.push_back("IsLogin");
        const ProcessRun run = RunProcess(args, "", log, RLIM_INFINITY, std::chrono::seconds(20),
                                          earlier.size() + kRoom);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        const std::string notice = "dorv stand-in: call log " + log +
                                   ": cannot write to it (File too large); the log ends here\n";
        EXPECT_NE(run.output.find(notice), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(notice), run.output.rfind(notice)) << run.output;
        std::size_t answered = 0;
        for (std::size_t at = 0; (at = run.output.find("IsLogin false\n", at)) != std::string::npos;
             ++at)
            ++answered;
        EXPECT_EQ(answered, static_cast<std::size_t>(kCalls)) << run.output;

        const std::string written = test_support::ReadFile(log);
        ASSERT_GE(written.size(), earlier.size());
        EXPECT_EQ(written.substr(0, earlier.size()), earlier);
        const std::string added = written.substr(earlier.size());
        EXPECT_LE(added.size(), kRoom);
        ASSERT_FALSE(added.empty()) << "no line fitted";
        EXPECT_EQ(added.back(), '\n') << "the log ends inside a line: " << added;
        std::size_t lines = 0;
        std::istringstream in(added);
        for (std::string line; std::getline(in, line); ++lines) {
            dorv_json::Value call;
            ASSERT_NO_THROW(call = dorv_json::Parse(line)) << line;
            ASSERT_EQ(call.kind, dorv_json::Kind::Object) << line;
        }
        EXPECT_LT(lines, static_cast<std::size_t>(kCalls)) << "the log went on";
    }
}

// ---- closed standard streams ----

struct ClosedStreams {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedStreams& c, std::ostream* os) {
    *os << c.name;
}

class ClosedStreamsTest : public ::testing::TestWithParam<ClosedStreams> {};

// A host that closed standard streams before Initial: no file of the
// stand-in and no descriptor of its event loop lands on them (they are still
// closed after the session), so the call log holds the calls' JSON lines and
// nothing else (no trace line, no output of the host), and the session ends
// well.
TEST_P(ClosedStreamsTest, TheCallLogHoldsOnlyItsJsonLines) {
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const TemporaryFolder folder;
        const std::string log = folder.Path("calls.log");
        std::vector<std::string> args{KESTRIN_SESSION_DRIVER};
        for (int fd : GetParam().closed)
            args.push_back("Close:" + std::to_string(fd));
        for (const char* step : {"Initial:61", "SetLoginCallback:record", "LoginPolling:62",
                                 "WaitCallback", "GetUserMemberID", "IsLogin"})
            args.push_back(step);
        for (int fd : GetParam().closed)
            args.push_back("ExpectClosed:" + std::to_string(fd));
        const ProcessRun run = RunProcess(args, "", log);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        std::vector<std::string> ops;
        std::istringstream lines(test_support::ReadFile(log));
        for (std::string line; std::getline(lines, line);) {
            dorv_json::Value call;
            ASSERT_NO_THROW(call = dorv_json::Parse(line)) << line;
            ASSERT_EQ(call.kind, dorv_json::Kind::Object) << line;
            ops.push_back(RenderJson(Member(call, u"op")));
        }
        // The whole session reached the service: the poll, its report (the
        // callback asks IsLogin) and the calls after it.
        for (const char* op :
             {"\"CDorvMemberWebService\"", "\"MemberLogInPollingAsync\"", "\"GetMemberIDByToken\""})
            EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
        EXPECT_GE(std::count(ops.begin(), ops.end(), "\"IsMemberLogIn\""), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClosedStreamsTest,
                         ::testing::Values(ClosedStreams{"StandardOutput", {1}},
                                           ClosedStreams{"StandardInput", {0}},
                                           ClosedStreams{"StandardError", {2}},
                                           ClosedStreams{"AllThree", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
