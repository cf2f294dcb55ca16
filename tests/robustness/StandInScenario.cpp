#include "StandInScenario.h"

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

const char kProfileScenario[] = R"({
  "logged_in": true,
  "login_poll_ms": 20,
  "member_id": "M-0000000000000000000000000000000000042-\u00e9",
  "machine_id": "MACHINE-5C1E-77A0-0000000000000000000000-\u20ac",
  "login_info": ["token-0000000000000000000000000000000000",
                 "ada.lovelace.with.a.long.address@example.com",
                 "Ada \"the first\" \\ \u00e9\u20ac\ud83d\ude00 \ud800",
                 "Ada-with-a-first-name-longer-than-small-strings",
                 "Lovelace\n\t\u0001",
                 "https://example.com/avatars/ada-lovelace-portrait.png",
                 "2024-03-15T00:00:00Z and a long tail of text"]
})";

namespace {

std::string g_folder;

// At exit, after the stand-in's own exit-time work (registered later, so run
// earlier). Where the system cannot remove a file still open (the call log
// stays open for the whole process), what remains stays.
void RemoveFolder() {
    // With an error_code, remove_all reports a failure instead of throwing; an exception leaving
    // an exit handler would end the program through std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

} // namespace

void UseStandInScenario(const char* scenarioJson) {
    if (!g_folder.empty())
        return;
    g_folder = test_support::MakeTemporaryFolder("kestrin-robustness-");
    std::atexit(&RemoveFolder);
    const std::string scenarioPath = g_folder + "/scenario.json";
    std::FILE* file = std::fopen(scenarioPath.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write the scenario file");
    std::fputs(scenarioJson, file);
    std::fclose(file);
    SetEnvironment("DORV_STANDIN_SCENARIO", scenarioPath);
    // Needs g_folder already set, as the path is built from it.
    SetEnvironment("DORV_STANDIN_LOG", StandInCallLogPath());
}

const std::string& StandInFolder() {
    return g_folder;
}

std::string StandInCallLogPath() {
    return g_folder + "/calls.log";
}
