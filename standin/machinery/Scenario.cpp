#include "Scenario.h"

#include "CallLog.h"
#include "json/JsonReader.h"

#include "StandInFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dorv_standin {

namespace {

using dorv_json::Kind;
using dorv_json::Value;

// A key or name as it appears in messages: quoted, anything unprintable escaped.
std::string Quoted(const std::u16string& units) {
    return JsonStringOf(units);
}

std::string Ascii(const std::u16string& units) {
    std::string out;
    for (char16_t unit : units) {
        if (unit > 0x7F)
            return std::string(); // no operation name has such a unit
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

long long IntegerIn(const Value& value, const std::u16string& key, long long low, long long high) {
    if (value.kind != Kind::Number || !value.isInteger || value.integer < low ||
        value.integer > high)
        throw ScenarioError(Quoted(key) + " must be an integer from " + std::to_string(low) +
                            " to " + std::to_string(high));
    return value.integer;
}

std::int32_t Milliseconds(const Value& value, const std::u16string& key) {
    return static_cast<std::int32_t>(
        IntegerIn(value, key, 0, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t ResultCode(const Value& value, const std::u16string& key) {
    return static_cast<std::int32_t>(IntegerIn(value, key, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

bool Boolean(const Value& value, const std::u16string& key) {
    if (value.kind != Kind::Bool)
        throw ScenarioError(Quoted(key) + " must be true or false");
    return value.boolean;
}

std::u16string Text(const Value& value, const std::u16string& key) {
    if (value.kind != Kind::String)
        throw ScenarioError(Quoted(key) + " must be a string");
    return value.string;
}

void ApplyLoginInfo(const Value& value, const std::u16string& key, Scenario& scenario) {
    const std::string wrong =
        Quoted(key) + " must be an array of " + std::to_string(kLoginInfoTextCount) + " strings";
    if (value.kind != Kind::Array || value.array.size() != scenario.loginInfo.size())
        throw ScenarioError(wrong);
    for (std::size_t i = 0; i < value.array.size(); ++i) {
        if (value.array[i].kind != Kind::String)
            throw ScenarioError(wrong);
        scenario.loginInfo[i] = value.array[i].string;
    }
}

void ApplyThrows(const Value& value, const std::u16string& key, Scenario& scenario) {
    if (value.kind != Kind::Object)
        throw ScenarioError(Quoted(key) + " must be an object of operation names and counts");
    std::array<bool, kOperationCount> seen{};
    for (const auto& [name, count] : value.object) {
        Operation op;
        if (!OperationByName(Ascii(name), op))
            throw ScenarioError(Quoted(key) + ": unknown operation " + Quoted(name));
        if (op == Operation::Start || op == Operation::IsStartingUp)
            throw ScenarioError(Quoted(key) + ": operation " + Quoted(name) + " cannot raise");
        const std::size_t index = static_cast<std::size_t>(op);
        if (seen[index])
            throw ScenarioError(Quoted(key) + ": duplicate operation " + Quoted(name));
        seen[index] = true;
        if (count.kind != Kind::Number || !count.isInteger || count.integer < 0)
            throw ScenarioError(Quoted(key) + ": the count of " + Quoted(name) +
                                " must be a non-negative integer");
        scenario.answersBeforeRaising[index] = count.integer;
    }
}

// Each scenario key with what it sets.
using MemberSetter = void (*)(const Value& value, const std::u16string& key, Scenario& scenario);
struct ScenarioKey {
    const char16_t* name;
    MemberSetter apply;
};

const ScenarioKey kScenarioKeys[] = {
    {u"startup_ms", [](const Value& v, const std::u16string& k,
                       Scenario& s) { s.startupMs = Milliseconds(v, k); }},
    {u"logged_in",
     [](const Value& v, const std::u16string& k, Scenario& s) { s.loggedIn = Boolean(v, k); }},
    {u"login_poll_result", [](const Value& v, const std::u16string& k,
                              Scenario& s) { s.loginPollResult = ResultCode(v, k); }},
    {u"login_poll_ms", [](const Value& v, const std::u16string& k,
                          Scenario& s) { s.loginPollMs = Milliseconds(v, k); }},
    {u"login_info_result", [](const Value& v, const std::u16string& k,
                              Scenario& s) { s.loginInfoResult = ResultCode(v, k); }},
    {u"login_info", &ApplyLoginInfo},
    {u"member_id",
     [](const Value& v, const std::u16string& k, Scenario& s) { s.memberId = Text(v, k); }},
    {u"machine_id",
     [](const Value& v, const std::u16string& k, Scenario& s) { s.machineId = Text(v, k); }},
    {u"logout_result",
     [](const Value& v, const std::u16string& k, Scenario& s) { s.logoutResult = Boolean(v, k); }},
    {u"internet",
     [](const Value& v, const std::u16string& k, Scenario& s) { s.internet = Boolean(v, k); }},
    {u"throws", &ApplyThrows},
};

void ApplyMember(const std::u16string& key, const Value& value, Scenario& scenario) {
    for (const ScenarioKey& known : kScenarioKeys) {
        if (key == known.name) {
            known.apply(value, key, scenario);
            return;
        }
    }
    throw ScenarioError("unknown key " + Quoted(key));
}

std::string ReadError(int error) {
    return std::string("cannot read it (") + std::strerror(error) + ")";
}

// The whole file; throws ScenarioError when it cannot be read, is not a
// regular file or is larger than kScenarioSizeLimit. Opened without blocking,
// so a FIFO nobody writes is refused instead of waited on, and never read
// past the limit, so /dev/zero or a huge file cannot exhaust memory.
std::string ReadFile(const std::string& path) {
    StandInFile file(path, StandInFile::Mode::Read);
    if (!file.IsOpen())
        throw ScenarioError(ReadError(errno));
    if (!file.IsRegular())
        throw ScenarioError("not a regular file");
    std::string text;
    char buffer[4096];
    for (;;) {
        const long got = file.Read(buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ScenarioError(ReadError(errno));
        if (got == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(got) > kScenarioSizeLimit)
            throw ScenarioError("larger than the limit of " + std::to_string(kScenarioSizeLimit) +
                                " bytes");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

void ApplyScenario(std::string_view json, Scenario& scenario) {
    Value document;
    try {
        document = dorv_json::Parse(json);
    } catch (const dorv_json::ParseError& error) {
        throw ScenarioError(std::string("not valid JSON: ") + error.what());
    }
    if (document.kind != Kind::Object)
        throw ScenarioError("the top level must be an object");
    for (std::size_t i = 0; i < document.object.size(); ++i) {
        const std::u16string& key = document.object[i].first;
        for (std::size_t j = 0; j < i; ++j)
            if (document.object[j].first == key)
                throw ScenarioError("duplicate key " + Quoted(key));
        ApplyMember(key, document.object[i].second, scenario);
    }
}

Scenario LoadScenario(const std::string& path) {
    Scenario scenario;
    if (path.empty())
        return scenario;
    try {
        ApplyScenario(ReadFile(path), scenario);
    } catch (const ScenarioError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "dorv stand-in: scenario file %s: %s\n", path.c_str(), error.what());
        std::fflush(stderr);
        std::_Exit(2);
    }
    return scenario;
}

} // namespace dorv_standin
