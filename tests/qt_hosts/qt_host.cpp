// A host that is a Qt application, as desktop hosts often are, running one
// session of the SDK. Usage: kestrin_qt_host KIND WHEN STATUS
//   KIND    core | gui | widgets: the host's application class
//   WHEN    before: Initial from main before exec()
//           inside: Initial from a timer inside exec()
//           after:  Initial before the host makes its application
//   STATUS  the exit status main returns
// It prints one line of what it saw:
//   initial:1 initial_ms:52 ticks:41 exec:0 second_report:1
// ticks: how often the host's own 5 ms timer fired from the poll's start to
// the host's quit, which comes once the report is in and ten ticks are done;
// second_report: whether a poll started after the host's loop had ended was
// still reported (the agent's loop outlives the host's).
#include "DorvKestrinMemberServiceSDK.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#if defined(KESTRIN_QT_HOST_GUI)
#include <QApplication>
#include <QGuiApplication>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

QCoreApplication* g_app = nullptr;
constexpr int kTicksBeforeQuit = 10;
std::atomic<int> g_ticks{0};
// Set once the host's loop has ended: later reports leave the application alone.
std::atomic<bool> g_loopEnded{false};
int g_ticksAtPoll = 0;
int g_ticksAtReport = -1;

std::mutex g_reportMutex;
std::condition_variable g_reported;
int g_reports = 0;

// On the agent's thread: the host's loop hears of it through a queued call.
void OnLoginResult(int32_t) {
    if (g_loopEnded.load()) {
        {
            std::lock_guard<std::mutex> lock(g_reportMutex);
            ++g_reports;
        }
        g_reported.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_reportMutex);
        ++g_reports;
    }
    QMetaObject::invokeMethod(
        g_app,
        [] {
            if (g_ticksAtReport < 0)
                g_ticksAtReport = g_ticks.load();
        },
        Qt::QueuedConnection);
}

bool WaitForReports(int count) {
    std::unique_lock<std::mutex> lock(g_reportMutex);
    return g_reported.wait_for(lock, std::chrono::seconds(30),
                               [count] { return g_reports >= count; });
}

std::unique_ptr<QCoreApplication> MakeApplication(const char* kind, int& argc, char** argv) {
#if defined(KESTRIN_QT_HOST_GUI)
    if (std::strcmp(kind, "gui") == 0)
        return std::make_unique<QGuiApplication>(argc, argv);
    if (std::strcmp(kind, "widgets") == 0)
        return std::make_unique<QApplication>(argc, argv);
#endif
    if (std::strcmp(kind, "core") == 0)
        return std::make_unique<QCoreApplication>(argc, argv);
    std::fprintf(stderr, "unknown application kind %s\n", kind);
    std::exit(64);
}

bool g_initial = false;
long g_initialMs = -1;

void StartSession() {
    const auto start = std::chrono::steady_clock::now();
    g_initial = Initial("qt-host");
    g_initialMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

void StartPoll() {
    SetLoginCallback(&OnLoginResult);
    g_ticksAtPoll = g_ticks.load();
    LoginPolling("qt-host-login");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: kestrin_qt_host core|gui|widgets before|inside|after STATUS\n");
        return 64;
    }
    const char* kind = argv[1];
    const char* when = argv[2];
    const int status = std::atoi(argv[3]);
    int execResult = -1;
    bool secondReport = false;
    {
        if (std::strcmp(when, "after") == 0)
            StartSession();
        int appArgc = 1;
        std::unique_ptr<QCoreApplication> app = MakeApplication(kind, appArgc, argv);
        g_app = app.get();
        QTimer tick;
        // The host quits once the report is in and its own timer has fired
        // ten times since the poll began: a loop held up by the agent would
        // never get there.
        QObject::connect(&tick, &QTimer::timeout, [] {
            const int ticks = g_ticks.fetch_add(1) + 1;
            if (g_ticksAtReport >= 0 && ticks - g_ticksAtPoll >= kTicksBeforeQuit)
                QCoreApplication::quit();
        });
        tick.start(5);
        if (std::strcmp(when, "inside") == 0) {
            QTimer::singleShot(0, [] {
                StartSession();
                StartPoll();
            });
        } else {
            if (std::strcmp(when, "before") == 0)
                StartSession();
            StartPoll();
        }
        // A host that cannot start the service must not wait for a report.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
        execResult = app->exec();
        g_loopEnded.store(true);
        // The host's loop has ended; the service goes on serving.
        if (g_initial) {
            LoginPolling("qt-host-second-login");
            secondReport = WaitForReports(2);
        }
        SetLoginCallback(nullptr);
    }
    std::printf("initial:%d initial_ms:%ld ticks:%d exec:%d second_report:%d\n", g_initial ? 1 : 0,
                g_initialMs, g_ticks.load() - g_ticksAtPoll, execResult, secondReport ? 1 : 0);
    std::fflush(stdout);
    return status;
}
