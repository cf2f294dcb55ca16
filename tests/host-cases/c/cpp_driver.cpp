// The host table's driver for the C++ interface: each call of the table is
// the dorv::kestrin function of that name, a handler is a LoginCallback whose
// handler fails by throwing, and SetLoginCallback ends the held LoginCallback
// before it makes the next one, as a host replaces its handler.
#include "DorvKestrinMemberServiceSDK.hpp"

extern "C" {
#include "driver_core.h"
}

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin = dorv::kestrin;

namespace {

// The held LoginCallback. Never destroyed at exit: a host ends its handler's
// calls itself, and a destructor running in exit() could wait for a handler
// that is calling exit() too.
std::mutex g_holding;
kestrin::LoginCallback* g_current = nullptr;

void SetCallback(int index, Result* out) {
    kestrin::LoginCallback* old;
    {
        std::lock_guard<std::mutex> lock(g_holding);
        old = g_current;
        g_current = nullptr;
    }
    delete old; // waits for a call under way, unless called from inside it
    if (index < 0) {
        dt_result_bool(out, 1);
        return;
    }
    auto* next = new kestrin::LoginCallback([index](std::int32_t result) {
        if (dt_handler_called(index, result))
            throw std::runtime_error("the case's handler fails here");
    });
    dt_result_bool(out, next->installed());
    if (!next->installed()) {
        delete next;
        return;
    }
    std::lock_guard<std::mutex> lock(g_holding);
    g_current = next;
}

void TextResult(Result* out, const std::string& text) {
    dt_result_text(out, text.data(), text.size());
}

int Call(const char* name, JVal* const* args, std::size_t count, Result* out) {
    char* bytes = nullptr;
    std::size_t length = 0;
    if (count == 1 && args[0]->type != J_BOOL && !dt_text_arg(args[0], &bytes, &length))
        return 0;
    const std::string_view text(bytes ? bytes : "", length);
    const std::string_view call(name);
    int known = 1;
    if (call == "Initial" && bytes)
        dt_result_bool(out, kestrin::initial(text));
    else if (call == "LoginPolling" && bytes)
        dt_result_bool(out, kestrin::loginPolling(text));
    else if (call == "EncryptStringRC4" && bytes)
        TextResult(out, kestrin::encryptStringRC4(text));
    else if (call == "SetUsingExternalProxyDialog" && count == 1 && !bytes)
        dt_result_bool(out, kestrin::setUsingExternalProxyDialog(args[0]->boolean != 0));
    else if (count != 0)
        known = 0;
    else if (call == "GetUserMemberID")
        TextResult(out, kestrin::userMemberId());
    else if (call == "IsLogin")
        dt_result_bool(out, kestrin::isLoggedIn());
    else if (call == "MemberLogout")
        dt_result_bool(out, kestrin::logout());
    else if (call == "GetMachineId")
        TextResult(out, kestrin::machineId());
    else if (call == "GetMemberInfo")
        TextResult(out, kestrin::memberInfo());
    else if (call == "CheckInternetConnection")
        dt_result_bool(out, kestrin::checkInternetConnection());
    else
        known = 0;
    std::free(bytes);
    return known;
}

} // namespace

int main(int argc, char** argv) {
    static const DriverBinding binding = {"cpp", Call, SetCallback, 1};
    return dt_main(&binding, argc, argv);
}
