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
// Text results print as "NAME hex:BYTES ptr:P prev:BYTES", where prev is what
// the pointer of the previous call of the same export reads now, and first
// what the pointer of its first call reads now ("stale" once a later
// successful call may have freed it, when it must not be read).
#include "DorvKestrinMemberServiceSDK.h"
#include "DorvNetworkCenter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_callbackCount{0};

void RecordLoginResult(int32_t result) {
    // Runs on the service's thread; the main thread waits in WaitCallback.
    std::printf("callback %d islogin:%s\n", static_cast<int>(result), IsLogin() ? "true" : "false");
    std::fflush(stdout);
    g_callbackCount.fetch_add(1);
}

std::string Hex(const char* text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        hex.push_back(kDigits[*p >> 4]);
        hex.push_back(kDigits[*p & 0xF]);
    }
    return hex;
}

bool Unhex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return true;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// The failure results, learnt at start from calls that touch nothing: a text
// result that is one of them is a constant, and leaves earlier pointers valid.
const char* g_emptyFailure = nullptr;
const char* g_documentFailure = nullptr;

bool IsFailureResult(const char* result) {
    return result == g_emptyFailure || result == g_documentFailure;
}

// A pointer handed out earlier, and whether it may still be read: it may not
// once a later successful call of the same export put its text elsewhere.
struct HandedOut {
    const char* pointer = nullptr;
    bool readable = false;
};

std::map<std::string, HandedOut> g_first;
std::map<std::string, HandedOut> g_last;

std::string ReadNow(HandedOut& earlier, const char* result) {
    earlier.readable =
        earlier.readable &&
        (IsFailureResult(result) || IsFailureResult(earlier.pointer) || result == earlier.pointer);
    return earlier.readable ? Hex(earlier.pointer) : std::string("stale");
}

void PrintText(const std::string& name, const char* result) {
    std::string prev = "none";
    auto last = g_last.find(name);
    if (last != g_last.end())
        prev = ReadNow(last->second, result);
    g_first.emplace(name, HandedOut{result, true});
    HandedOut& first = g_first[name];
    const std::string firstNow = first.pointer == result ? Hex(result) : ReadNow(first, result);
    std::printf("%s hex:%s ptr:%p prev:%s first:%s\n", name.c_str(), Hex(result).c_str(),
                static_cast<const void*>(result), prev.c_str(), firstNow.c_str());
    g_last[name] = HandedOut{result, true};
}

int RunStep(const std::string& step) {
    const std::size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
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
        PrintText(name, EncryptStringRC4(text));
    } else if (name == "GetUserMemberID") {
        PrintText(name, GetUserMemberID());
    } else if (name == "GetMachineId") {
        PrintText(name, GetMachineId());
    } else if (name == "GetMemberInfo") {
        PrintText(name, GetMemberInfo());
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
        const int seen = g_callbackCount.load();
        for (int waited = 0; waited < 5000 && g_callbackCount.load() == seen; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::printf("WaitCallback %s\n", Bool(g_callbackCount.load() != seen));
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
    // Neither call reaches the service or a result buffer: a null text is
    // refused at once, and before Initial the document is the failure one.
    g_emptyFailure = EncryptStringRC4(nullptr);
    g_documentFailure = GetMemberInfo();
    for (int i = 1; i < argc; ++i) {
        if (const int status = RunStep(argv[i]))
            return status;
    }
    return 0;
}
