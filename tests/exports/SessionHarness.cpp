#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string TextOf(const dorv_json::Value& value) {
    std::string ascii;
    for (char16_t unit : value.string)
        ascii.push_back(static_cast<char>(unit));
    return ascii;
}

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

SessionResult RunSession(const std::string& scenario, const std::vector<std::string>& steps) {
    char dirTemplate[] = "/tmp/kestrin-session-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    const std::string dir = dirTemplate;
    const std::string scenarioPath = dir + "/scenario.json";
    const std::string logPath = dir + "/calls.log";
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    if (!scenario.empty())
        std::ofstream(scenarioPath, std::ios::binary) << scenario;

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DORV_STANDIN_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("DORV_STANDIN_SCENARIO=" + (scenario.empty() ? std::string() : scenarioPath));
    env.push_back("DORV_STANDIN_LOG=" + logPath);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    std::vector<std::string> args{KESTRIN_SESSION_DRIVER};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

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

    SessionResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.lines = SplitLines(ReadFile(outPath));
    result.errors = ReadFile(errPath);
    for (const std::string& line : SplitLines(ReadFile(logPath)))
        result.calls.push_back(ParseLoggedCall(line));
    for (const std::string& path : {scenarioPath, logPath, outPath, errPath})
        std::remove(path.c_str());
    rmdir(dir.c_str());
    return result;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string FieldOf(const std::string& line, const std::string& key) {
    const std::string marker = key + ":";
    std::size_t at = line.find(" " + marker);
    if (at == std::string::npos)
        return "";
    at += marker.size() + 1;
    const std::size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::u16string Units(const std::string& utf8) {
    const dorv_json::Value value = dorv_json::Parse("\"" + utf8 + "\"");
    return value.string;
}

std::string RenderJson(const dorv_json::Value& value) {
    using dorv_json::Kind;
    switch (value.kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return value.boolean ? "true" : "false";
    case Kind::Number:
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

const dorv_json::Value& Member(const dorv_json::Value& object, const std::u16string& key) {
    for (const auto& member : object.object)
        if (member.first == key)
            return member.second;
    ADD_FAILURE() << "no member " << dorv_json::ToUtf8(key);
    static const dorv_json::Value kMissing;
    return kMissing;
}
