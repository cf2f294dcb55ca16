// Runs a session of export calls given on the command line, one process per
// session, and prints one line per step, so tests can check results, pointers
// and the stand-in's call log of a fresh process.
//
// Steps: NAME or NAME:ARG. Text arguments are hex bytes ("" for an empty text,
// "null" for a null pointer). Steps:
//   Initial:HEX  LoginPolling:HEX  EncryptStringRC4:HEX
//   GetUserMemberID  GetMachineId  GetMemberInfo  IsLogin  MemberLogout
//   CheckInternetConnection  SetLoginCallback:record|null
//   SetUsingExternalProxyDialog:1|0  WaitCallback  Sleep:MS
//   InitialOnThreads:N: N threads call Initial at once; one line each.
//   InitialInSignalHandler:MS (POSIX): Initial, interrupted after MS ms by a
//     signal whose handler calls Initial on the same thread.
//   Close:FD (POSIX): closes a descriptor, as hosts that close a standard
//     stream do; prints nothing.
//   ExpectClosed:FD (POSIX): ends the driver with status 65 when the
//     descriptor is open (something took a stream the host had closed).
//   Peek: prints what the latest pointer of every text export reads now.
// Text results print as "NAME hex:BYTES ptr:P". A text step written NAME! is
// expected to fail; it also prints "kept:BYTES", what the pointer of the last
// call not so marked reads after it. (Reading an older pointer after a
// successful call would read freed memory: only the latest stays valid.)
#include "DorvKestrinMemberServiceSDK.h"
#include "DorvNetworkCenter.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

long long MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

void PrintInitial(const char* who, bool ok, long long us) {
    std::printf("%sInitial %s elapsed_ms:%lld elapsed_us:%lld\n", who, ok ? "true" : "false",
                us / 1000, us);
}

void InitialOnThreads(int count) {
    // One byte per thread: std::vector<bool> packs its elements into shared
    // words, so threads writing their own elements would race.
    std::vector<char> results(static_cast<std::size_t>(count));
    std::vector<long long> elapsed(static_cast<std::size_t>(count));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            const auto start = Clock::now();
            const bool ok = Initial("threads");
            elapsed[i] = MicrosecondsSince(start);
            results[i] = ok;
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        PrintInitial("", results[i] != 0, elapsed[i]);
}

#if !defined(_WIN32)
// What the handler's Initial returned (1, 0; -1: the handler did not run).
volatile sig_atomic_t g_handlerResult = -1;
volatile sig_atomic_t g_handlerMs = -1;

void CallInitialFromHandler(int) {
    const auto start = Clock::now();
    g_handlerResult = Initial("handler") ? 1 : 0;
    g_handlerMs = static_cast<sig_atomic_t>(MicrosecondsSince(start) / 1000);
}

void InitialInSignalHandler(int delayMs) {
    struct sigaction action = {};
    action.sa_handler = &CallInitialFromHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    const pthread_t caller = pthread_self();
    std::thread interrupter([caller, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        pthread_kill(caller, SIGUSR1);
    });
    const auto start = Clock::now();
    const bool ok = Initial("interrupted");
    const long long us = MicrosecondsSince(start);
    interrupter.join();
    PrintInitial("", ok, us);
    std::printf("handler result:%d elapsed_ms:%d\n", static_cast<int>(g_handlerResult),
                static_cast<int>(g_handlerMs));
}
#endif

std::atomic<int> g_callbackCount{0};

void RecordLoginResult(int32_t result) {
    // Runs on the service's thread; the main thread waits in WaitCallback.
    std::printf("callback %d islogin:%s\n", static_cast<int>(result), IsLogin() ? "true" : "false");
    std::fflush(stdout);
    g_callbackCount.fetch_add(1);
}

std::string Hex(const char* text) {
    return test_support::PlainHex(text, std::strlen(text));
}

bool Unhex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    bytes = test_support::FromHex(hex);
    return true;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// The last pointer each text export returned, and the last one returned by a
// call that was not marked as an expected failure. A failing call changes no
// buffer, so the latter stays readable through it.
std::map<std::string, const char*> g_lastPointer;
std::map<std::string, const char*> g_lastGoodPointer;

void PrintText(const std::string& name, bool expectFailure, const char* result) {
    std::printf("%s hex:%s ptr:%p", name.c_str(), Hex(result).c_str(),
                static_cast<const void*>(result));
    if (expectFailure) {
        auto kept = g_lastGoodPointer.find(name);
        std::printf(" kept:%s",
                    kept == g_lastGoodPointer.end() ? "none" : Hex(kept->second).c_str());
    } else {
        g_lastGoodPointer[name] = result;
    }
    std::printf("\n");
    g_lastPointer[name] = result;
}

// What the latest pointer of every text export reads now.
void PrintLatestTexts() {
    std::printf("Peek");
    for (const auto& entry : g_lastPointer)
        std::printf(" %s:%s", entry.first.c_str(), Hex(entry.second).c_str());
    std::printf("\n");
}

int RunStep(const std::string& step) {
    const std::size_t colon = step.find(':');
    std::string name = step.substr(0, colon);
    const bool expectFailure = !name.empty() && name.back() == '!';
    if (expectFailure)
        name.pop_back();
    const bool hasArg = colon != std::string::npos;
    const std::string arg = hasArg ? step.substr(colon + 1) : std::string();
    std::string bytes;
    const char* text = nullptr;
    const bool takesText =
        name == "Initial" || name == "LoginPolling" || name == "EncryptStringRC4";
    if (takesText && arg != "null") {
        if (!Unhex(arg, bytes)) {
            std::fprintf(stderr, "bad hex in %s\n", step.c_str());
            return 64;
        }
        text = bytes.c_str();
    }

    if (name == "Initial") {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Initial(text);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::printf("Initial %s elapsed_ms:%lld\n", Bool(ok), static_cast<long long>(ms));
    } else if (name == "LoginPolling") {
        std::printf("LoginPolling %s\n", Bool(LoginPolling(text)));
    } else if (name == "EncryptStringRC4") {
        PrintText(name, expectFailure, EncryptStringRC4(text));
    } else if (name == "GetUserMemberID") {
        PrintText(name, expectFailure, GetUserMemberID());
    } else if (name == "GetMachineId") {
        PrintText(name, expectFailure, GetMachineId());
    } else if (name == "GetMemberInfo") {
        PrintText(name, expectFailure, GetMemberInfo());
    } else if (name == "IsLogin") {
        std::printf("IsLogin %s\n", Bool(IsLogin()));
    } else if (name == "MemberLogout") {
        std::printf("MemberLogout %s\n", Bool(MemberLogout()));
    } else if (name == "CheckInternetConnection") {
        std::printf("CheckInternetConnection %s\n", Bool(CheckInternetConnection()));
    } else if (name == "SetLoginCallback") {
        std::fflush(stdout);
        const bool ok = SetLoginCallback(arg == "null" ? nullptr : &RecordLoginResult);
        std::printf("SetLoginCallback %s\n", Bool(ok));
    } else if (name == "SetUsingExternalProxyDialog") {
        const bool ok = SetUsingExternalProxyDialog(arg == "1");
        std::printf("SetUsingExternalProxyDialog %s flag:%d\n", Bool(ok),
                    CDorvNetworkCenter::ms_bUsingExternalProxyDialog ? 1 : 0);
    } else if (name == "WaitCallback") {
        // Waits for the next report not yet waited for: on a loaded machine a
        // report may come before the poll's own call has returned. It ends
        // as soon as the report comes; 30 s by the clock only ends a wait for
        // a report that never comes.
        static int waitedFor = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_callbackCount.load() <= waitedFor && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool arrived = g_callbackCount.load() > waitedFor;
        if (arrived)
            ++waitedFor;
        std::printf("WaitCallback %s\n", Bool(arrived));
    } else if (name == "InitialOnThreads") {
        InitialOnThreads(std::stoi(arg));
#if !defined(_WIN32)
    } else if (name == "InitialInSignalHandler") {
        InitialInSignalHandler(std::stoi(arg));
    } else if (name == "Close") {
        std::fflush(nullptr);
        close(std::stoi(arg));
    } else if (name == "ExpectClosed") {
        if (fcntl(std::stoi(arg), F_GETFD) != -1)
            return 65;
#endif
    } else if (name == "Peek") {
        PrintLatestTexts();
    } else if (name == "Sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
        std::printf("Sleep\n");
    } else {
        std::fprintf(stderr, "unknown step %s\n", step.c_str());
        return 64;
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (const int status = RunStep(argv[i]))
            return status;
    }
    return 0;
}
