// A Qt host of the Qt interface. Usage:
//   kestrin_qt_interface_host KIND polls THREAD COUNT
//   kestrin_qt_interface_host KIND exit HOW DELAY STATUS
//     KIND    core (QCoreApplication) | widgets (QApplication with a window)
//     polls   COUNT polls one after the other, each started from the slot that
//             received the last one's loginCompleted; THREAD: main, or worker
//             (the object lives in a QThread of its own). Prints
//               polls:1000 wrong_thread:0 ticks:812 max_gap_ms:9 listening:1
//             and ends with 0 when every report came on the object's thread.
//     exit    polls without end and leaves with STATUS, DELAY ms after the
//             first poll (HOW exit: exit() from a timer; quit:
//             QCoreApplication::exit, then main returns exec()'s result), or
//             from the slot of report number DELAY (HOW slot-exit: exit()).
// The host's own 2 ms timer ticks all the while: max_gap_ms is the longest
// time its loop went without a tick.
#include "DorvKestrinMemberServiceSDKQt.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#if defined(KESTRIN_QT_WIDGETS_HOST)
#include <QApplication>
#include <QLabel>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using dorv::kestrin::QtMemberService;

namespace {

std::unique_ptr<QCoreApplication> MakeApplication(const std::string& kind, int& argc, char** argv) {
#if defined(KESTRIN_QT_WIDGETS_HOST)
    if (kind == "widgets")
        return std::make_unique<QApplication>(argc, argv);
#endif
    if (kind == "core")
        return std::make_unique<QCoreApplication>(argc, argv);
    return nullptr;
}

// The host's loop: a timer that records the longest gap between its ticks.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 maxGap = 0;
    long ticks = 0;
    void start() {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            maxGap = qMax(maxGap, now - last);
            last = now;
            ++ticks;
        });
        timer.start(2);
    }
};

int RunPolls(QCoreApplication& app, bool onWorker, int count) {
    QThread worker;
    // Made before initial(): it listens all the same, and the trace lines come
    // once, from initial().
    auto service = std::make_unique<QtMemberService>();
    if (!QtMemberService::initial("qt-interface-host"))
        return 3;
    if (onWorker) {
        worker.start();
        service->moveToThread(&worker);
    }
    QThread* const home = service->thread();
    std::atomic<int> reports{0};
    std::atomic<int> wrongThread{0};
    // A direct connection: the slot runs where the signal is emitted, which is
    // what is checked.
    QObject::connect(
        service.get(), &QtMemberService::loginCompleted, service.get(),
        [&](int result) {
            if (QThread::currentThread() != home || result != 2)
                ++wrongThread;
            if (++reports < count) {
                QtMemberService::loginPolling("next");
            } else {
                QMetaObject::invokeMethod(
                    &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    LoopWatch watch;
    watch.start();
    QTimer::singleShot(0, [&] {
        if (!QtMemberService::loginPolling("first"))
            QCoreApplication::exit(4);
    });
    QTimer::singleShot(120000, [] { QCoreApplication::exit(5); });
    const int status = app.exec();
    const bool listening = service->isListening();
    if (onWorker) {
        worker.quit();
        worker.wait();
    }
    service.reset();
    std::printf("polls:%d wrong_thread:%d ticks:%ld max_gap_ms:%lld listening:%d\n", reports.load(),
                wrongThread.load(), watch.ticks, static_cast<long long>(watch.maxGap),
                listening ? 1 : 0);
    std::fflush(stdout);
    if (status != 0)
        return status;
    return reports.load() == count && wrongThread.load() == 0 && listening ? 0 : 1;
}

int RunUntilExit(QCoreApplication& app, const std::string& how, int delay, int status) {
    if (!QtMemberService::initial("qt-interface-host"))
        return 3;
    QtMemberService service;
    int reports = 0;
    QObject::connect(&service, &QtMemberService::loginCompleted, &service, [&](int) {
        if (how == "slot-exit" && ++reports >= delay)
            std::exit(status);
        QtMemberService::loginPolling("again");
    });
    LoopWatch watch;
    watch.start();
    QTimer::singleShot(0, [&] {
        QtMemberService::loginPolling("first");
        if (how == "exit")
            QTimer::singleShot(delay, [status] { std::exit(status); });
        else if (how == "quit")
            QTimer::singleShot(delay, [status] { QCoreApplication::exit(status); });
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s KIND polls THREAD COUNT | KIND exit HOW DELAY STATUS\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1], mode = argv[2], how = argv[3];
    const int number = std::atoi(argv[4]);
    auto app = MakeApplication(kind, argc, argv);
    if (!app)
        return 2;
#if defined(KESTRIN_QT_WIDGETS_HOST)
    std::unique_ptr<QLabel> window;
    if (kind == "widgets") {
        window = std::make_unique<QLabel>("member service");
        window->show();
    }
#endif
    if (mode == "polls")
        return RunPolls(*app, how == "worker", number);
    if (mode == "exit" && argc >= 6)
        return RunUntilExit(*app, how, number, std::atoi(argv[5]));
    return 2;
}
