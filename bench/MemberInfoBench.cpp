// GetMemberInfo per call on a logged-in member, through the export and the
// in-process stand-in service; and the document it hands out (226 bytes, the
// stand-in's demo member), built and encoded per call, by the library's
// builder and by the one it replaced.
#include "BenchRegistry.h"
#include "PlainKernels.h"
#include "account/MemberInfoJson.h"
#include "frame/Utf8Converter.h"

#include "DorvKestrinMemberServiceSDK.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace kestrin;

namespace {

// Points the stand-in at a scenario with a member logged in from the start,
// then starts the service once. The scenario is read when the stand-in is
// first used, so this runs before any call into it.
bool StartWithMemberLoggedIn() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/kestrin-bench-scenario-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return false;
    const char scenario[] = "{\"logged_in\": true, \"startup_ms\": 0}\n";
    const bool written =
        write(fd, scenario, sizeof scenario - 1) == static_cast<ssize_t>(sizeof scenario - 1);
    close(fd);
    if (!written)
        return false;
    setenv("DORV_STANDIN_SCENARIO", path.c_str(), 1);
    const bool started = Initial("kestrin-bench");
    unlink(path.c_str());
    return started;
}

void GetMemberInfoPerCall(benchmark::State& state) {
    static const bool started = StartWithMemberLoggedIn();
    if (!started || std::strstr(GetMemberInfo(), "\"Success\"") == nullptr) {
        state.SkipWithError("the stand-in service did not start with a member logged in");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(GetMemberInfo());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

_CMemberLoginInfo DemoMember() {
    _CMemberLoginInfo info;
    info.strMemberToken = u"demo-token-7f3a";
    info.strEmail = u"ada.lovelace@example.com";
    info.strNickName = u"Ada";
    info.strFirstName = u"Ada";
    info.strLastName = u"Lovelace";
    info.strAvatarImageUrl = u"https://example.com/avatars/ada.png";
    info.strRegisterDate = u"2024-03-15";
    return info;
}

template <typename Render> void DocumentPerCall(benchmark::State& state, Render render) {
    const _CMemberLoginInfo info = DemoMember();
    for (auto _ : state) {
        const DorvWideString document = render(true, eWSResult_Success, info);
        benchmark::DoNotOptimize(WideToUtf8(document.data(), document.data() + document.size()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

} // namespace

void RegisterMemberInfoBenchmarks() {
    benchmark::RegisterBenchmark("GetMemberInfo/ours/call", GetMemberInfoPerCall);
    benchmark::RegisterBenchmark("MemberInfoDocument/ours/call", [](benchmark::State& state) {
        DocumentPerCall(state, RenderMemberInfoDocument);
    });
    benchmark::RegisterBenchmark("MemberInfoDocument/plain/call", [](benchmark::State& state) {
        DocumentPerCall(state, plain_kernels::RenderMemberInfoDocument);
    });
}
