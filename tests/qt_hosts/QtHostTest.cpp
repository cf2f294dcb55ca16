// Hosts that are Qt applications. A process holds one application object, so
// where the host has made its own the agent must live inside it: Initial as
// fast as ever, the report arriving, the host's timers running meanwhile, the
// host's quit() ending only the host's loop, and the process ending with the
// host's status. Each run is a host process of its own.
#include "HostProcess.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

constexpr int kRuns = 20;
constexpr int kHostStatus = 37;

struct QtHost {
    const char* kind; // the application class: core, gui, widgets
    const char* when; // before or inside exec()
    bool glib;        // Qt's GLib event dispatcher, or its own (QT_NO_GLIB=1)
};

void PrintTo(const QtHost& host, std::ostream* os) {
    *os << host.kind << "/" << host.when << (host.glib ? "/glib" : "/no-glib");
}

std::string NameOf(const QtHost& host) {
    return std::string(host.kind) + "_" + host.when + (host.glib ? "_GLib" : "_NoGLib");
}

// The one line the host prints of what it saw.
std::string ReportLine(const std::string& output) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("initial:", 0) == 0)
            return line;
    return std::string();
}

long Field(const std::string& line, const std::string& key) {
    const std::string field = FieldOf(" " + line, key);
    return field.empty() ? -1 : std::stol(field);
}

// The GUI classes want a runtime folder of the user's own: one per run,
// removed after it.
// Standard error without the leak checker's summary of the suppressions it
// used (Qt's own blocks, in a sanitizer build).
std::string HostErrors(const HostRun& run) {
    const std::size_t summary = run.errors.find("-----\nSuppressions used:");
    if (summary == std::string::npos)
        return run.errors;
    return run.errors.substr(0, run.errors.rfind('\n', summary) + 1);
}

HostRun RunQtHost(const QtHost& host) {
    std::string runtime =
        (std::filesystem::temp_directory_path() / "kestrin-qt-runtime-XXXXXX").string();
    if (mkdtemp(&runtime[0]) == nullptr) // only the user may enter it
        throw std::runtime_error("mkdtemp failed");
    HostRun run = RunHost({KESTRIN_QT_HOST, host.kind, host.when, std::to_string(kHostStatus)}, "",
                          HostOutput::Captured, seconds(30),
                          {host.glib ? "QT_NO_GLIB=" : "QT_NO_GLIB=1", "QT_QPA_PLATFORM=offscreen",
                           "XDG_RUNTIME_DIR=" + runtime});
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return run;
}

class QtHostTest : public ::testing::TestWithParam<QtHost> {};

TEST_P(QtHostTest, ASessionRunsBesideTheHostsLoopAndTheHostKeepsItsStatus) {
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const HostRun r = RunQtHost(GetParam());
        ASSERT_TRUE(r.exited) << r.Describe() << "\n" << r.output << r.errors;
        ASSERT_EQ(r.exitStatus, kHostStatus) << r.output << r.errors;
        // No warning of Qt or GLib: no second application, no context taken twice.
        EXPECT_EQ(HostErrors(r), "");
        const std::string line = ReportLine(r.output);
        ASSERT_FALSE(line.empty()) << r.output;
        EXPECT_EQ(Field(line, "initial"), 1) << line;
        // The stand-in's start-up takes 50 ms; the limit would be 30 s.
        EXPECT_LT(Field(line, "initial_ms"), 20000) << line;
        // The host's 5 ms timer went on firing while the poll ran.
        EXPECT_GE(Field(line, "ticks"), 10) << line;
        // The host's loop ended by the host's quit(), after the report ...
        EXPECT_EQ(Field(line, "exec"), 0) << line;
        // ... and the agent's loop went on: a later poll was reported too.
        EXPECT_EQ(Field(line, "second_report"), 1) << line;
    }
}

std::vector<QtHost> QtHosts() {
    std::vector<QtHost> hosts;
    std::vector<const char*> kinds = {"core"};
#if defined(KESTRIN_QT_HOST_GUI)
    kinds.push_back("gui");
    kinds.push_back("widgets");
#endif
    for (const char* kind : kinds)
        for (const char* when : {"before", "inside"})
            for (bool glib : {true, false})
                hosts.push_back(QtHost{kind, when, glib});
    return hosts;
}

INSTANTIATE_TEST_SUITE_P(Hosts, QtHostTest, ::testing::ValuesIn(QtHosts()),
                         [](const auto& info) { return NameOf(info.param); });

// A host that makes its application after Initial. The agent's application
// was the process's first, so Qt warns that the host's is not on the main
// thread; with Qt's own dispatcher the session works, and the agent's loop
// ends before the host's application goes, so the process ends with the
// host's status. (With the GLib dispatcher the agent's application holds
// GLib's default context, and the host's loop cannot run: hosts make their
// application first.)
class QtHostAfterInitialTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QtHostAfterInitialTest, WorksWithQtsDispatcherAndEndsWithTheHostsStatus) {
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const HostRun r = RunQtHost(QtHost{GetParam(), "after", false});
        ASSERT_TRUE(r.exited) << r.Describe() << "\n" << r.output << r.errors;
        ASSERT_EQ(r.exitStatus, kHostStatus) << r.output << r.errors;
        EXPECT_EQ(HostErrors(r), "WARNING: QApplication was not created in the main() thread.\n");
        const std::string line = ReportLine(r.output);
        EXPECT_EQ(Field(line, "initial"), 1) << r.output;
        EXPECT_EQ(Field(line, "exec"), 0) << line;
        EXPECT_EQ(Field(line, "second_report"), 1) << line;
    }
}

std::vector<const char*> QtHostKinds() {
#if defined(KESTRIN_QT_HOST_GUI)
    return {"core", "gui", "widgets"};
#else
    return {"core"};
#endif
}

INSTANTIATE_TEST_SUITE_P(Hosts, QtHostAfterInitialTest, ::testing::ValuesIn(QtHostKinds()),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
