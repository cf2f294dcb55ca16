/*
 * Runs the session driver as a separate process and turns what it leaves behind into data for
 * tests. A session writes the scenario to a temporary folder, passes its path and a log path
 * through the environment, waits for the driver to end, and then parses its output into lines and
 * its log into calls. The folder is deleted only after everything has been read into the result.
 * The Windows and POSIX branches differ in how they start the process and share the rest. The
 * remaining functions pick fields out of the lines and look up or print JSON values from the
 * calls.
 */
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// A final newline adds no empty last line, but empty lines in between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a Windows program's text-mode output
        lines.push_back(line);
    }
    return lines;
}

// Narrows each UTF-16 unit to one char, so only ASCII text comes through unchanged.
std::string TextOf(const dorv_json::Value& value) {
    std::string ascii;
    for (char16_t unit : value.string)
        ascii.push_back(static_cast<char>(unit));
    return ascii;
}

// Members other than "op" and "args" are ignored, and a missing one leaves its field at the
// default. If a name is repeated, the last one wins.
LoggedCall ParseLoggedCall(const std::string& line) {
    const dorv_json::Value entry = dorv_json::Parse(line);
    LoggedCall call;
    for (const auto& member : entry.object) {
        if (member.first == u"op")
            call.op = TextOf(member.second);
        else if (member.first == u"args")
            call.args = member.second;
    }
    return call;
}

} // namespace

// Copies the matching calls in the order in which they were logged.
std::vector<LoggedCall> SessionResult::CallsOf(const std::string& op) const {
    std::vector<LoggedCall> matching;
    for (const LoggedCall& call : calls)
        if (call.op == op)
            matching.push_back(call);
    return matching;
}

std::vector<std::string> SessionResult::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(line);
    return matching;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto keep = [&env](const std::string& entry) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (entry.rfind("DORV_STANDIN_", 0) != 0)
            env.push_back(entry);
    };
#if defined(_WIN32)
    char* block = GetEnvironmentStringsA();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const char* e = block; e != nullptr && *e != '\0'; e += std::strlen(e) + 1)
        keep(e);
    FreeEnvironmentStringsA(block);
#else
    for (char** e = environ; *e != nullptr; ++e)
        keep(*e);
#endif
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

#if !defined(_WIN32)
// Returns the array form that posix_spawn takes. The pointers lead into the caller's strings,
// which is why the parameter is a non-const reference: a temporary would leave them dangling.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}
#endif

namespace {

#if defined(_WIN32)
HANDLE InheritableFile(const std::string& path) {
    // The TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the program with its standard output and error in the two files and
// returns its exit status.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& outPath, const std::string& errPath) {
    std::string commandLine;
    // Quotes keep an argument with spaces in one piece: "a b" and "c" become "a b" "c", each in
    // its own quotes.
    for (const std::string& arg : args)
        commandLine += (commandLine.empty() ? "\"" : " \"") + arg + "\"";
    std::string envBlock;
    for (const std::string& entry : env)
        envBlock.append(entry).push_back('\0');
    // The extra null after the last entry's own terminator closes the block.
    envBlock.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = InheritableFile(outPath);
    startup.hStdError = InheritableFile(errPath);
    PROCESS_INFORMATION process{};
    // CreateProcessA may write to the command line, hence the mutable buffer. Handle inheritance
    // is switched on so that the two files reach the child.
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        &envBlock[0], nullptr, &startup, &process);
    // The child has its own copies by now, so these are closed whether or not it started.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started)
        throw std::runtime_error("cannot start the session driver");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
#else
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& outPath, const std::string& errPath) {
    // NullTerminated needs mutable strings, so the const arguments are copied, and the copies live
    // until the spawn is done.
    std::vector<std::string> envCopy = env;
    const std::vector<char*> envp = NullTerminated(envCopy);
    std::vector<std::string> argsCopy = args;
    const std::vector<char*> argv = NullTerminated(argsCopy);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start the session driver");
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is folded into the status as a shell does it: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

} // namespace

// Waits for the driver without a time limit. A nonzero exit status is returned, not thrown; only a
// driver that cannot be started throws here.
SessionResult RunSession(const std::string& scenario, const std::vector<std::string>& steps) {
    const std::string dir = test_support::MakeTemporaryFolder("kestrin-session-");
    const std::string scenarioPath = dir + "/scenario.json";
    const std::string logPath = dir + "/calls.log";
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    if (!scenario.empty())
        std::ofstream(scenarioPath, std::ios::binary) << scenario;

    const std::vector<std::string> env = ChildEnvironment(
        {"DORV_STANDIN_SCENARIO=" + (scenario.empty() ? std::string() : scenarioPath),
         "DORV_STANDIN_LOG=" + logPath});
    std::vector<std::string> args{KESTRIN_SESSION_DRIVER};
    args.insert(args.end(), steps.begin(), steps.end());

    SessionResult result;
    result.exitStatus = RunProgram(args, env, outPath, errPath);
    // Kept as text for comparison with what the driver reports; the file itself is gone when this
    // function returns.
    result.scenarioPath = scenarioPath;
    result.lines = SplitLines(test_support::ReadFile(outPath));
    result.errors = test_support::ReadFile(errPath);
    // Each pass removes one carriage return and leaves the newline, so the loop ends when no pair
    // is left.
    for (std::size_t at; (at = result.errors.find("\r\n")) != std::string::npos;)
        result.errors.erase(at, 1); // a Windows program's text-mode output
    for (const std::string& line : SplitLines(test_support::ReadFile(logPath)))
        result.calls.push_back(ParseLoggedCall(line));
    std::error_code ignored;
    // The error code overload keeps a failed cleanup from throwing and losing the result.
    std::filesystem::remove_all(dir, ignored);
    return result;
}

// For the line "login code:200 msg:ok" and the key "code", the match is at 5, the value starts at
// 5 + 5 + 1 = 11 and ends before the space at 14, giving "200". A value therefore cannot contain a
// space, and a missing field looks the same as an empty one.
std::string FieldOf(const std::string& line, const std::string& key) {
    const std::string marker = key + ":";
    // The leading space keeps "code" from matching inside "errcode:". It also means that a field
    // at the very start of the line is not found.
    std::size_t at = line.find(" " + marker);
    if (at == std::string::npos)
        return "";
    at += marker.size() + 1;
    const std::size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Renders without whitespace and keeps members in their stored order, so two values can be
// compared as text.
std::string RenderJson(const dorv_json::Value& value) {
    using dorv_json::Kind;
    switch (value.kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return value.boolean ? "true" : "false";
    case Kind::Number:
        // A number not marked as an integer gets six decimals: 1.5 becomes "1.500000".
        return value.isInteger ? std::to_string(value.integer) : std::to_string(value.number);
    case Kind::String: {
        std::string out = "\"";
        char escape[8];
        for (char16_t unit : value.string) {
            if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
                out.push_back(static_cast<char>(unit));
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
                out += escape;
            }
        }
        return out + "\"";
    }
    case Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.array.size(); ++i)
            out += (i ? "," : "") + RenderJson(value.array[i]);
        return out + "]";
    }
    case Kind::Object: {
        std::string out = "{";
        for (std::size_t i = 0; i < value.object.size(); ++i) {
            // The key is wrapped in a string value so that it gets the same quoting and escaping.
            dorv_json::Value key;
            key.kind = Kind::String;
            key.string = value.object[i].first;
            out += (i ? "," : "") + RenderJson(key) + ":" + RenderJson(value.object[i].second);
        }
        return out + "}";
    }
    }
    return "?";
}

// Returns a reference into the given object, which must outlive its use. With a repeated key the
// first member is found.
const dorv_json::Value& Member(const dorv_json::Value& object, const std::u16string& key) {
    for (const auto& member : object.object)
        if (member.first == key)
            return member.second;
    ADD_FAILURE() << "no member " << dorv_json::ToUtf8(key);
    // A missing member marks the test as failed without stopping it. The static value gives the
    // caller a reference that stays valid.
    static const dorv_json::Value kMissing;
    return kMissing;
}
