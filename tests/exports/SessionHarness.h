// Runs the session driver in a fresh process against the stand-in service and
// collects what it printed and the stand-in's call log. The driver reads and
// prints texts as uppercase hex: TestSupport.h's PlainHex and FromHex.
#pragma once

#include "TestSupport.h"
#include "json/JsonReader.h"

#include <string>
#include <vector>

struct LoggedCall {
    std::string op;
    dorv_json::Value args; // an array
};

struct SessionResult {
    int exitStatus = -1;
    std::string scenarioPath;       // where the scenario file was written
    std::vector<std::string> lines; // standard output, line by line
    std::string errors;             // standard error
    std::vector<LoggedCall> calls;  // the stand-in's call log

    // The calls of one operation, in order.
    std::vector<LoggedCall> CallsOf(const std::string& op) const;
    // The output lines that start with `prefix`.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
};

// `scenario` is the JSON text of the stand-in's scenario file; empty for the
// built-in default. Each step is one driver step (see session_driver.cpp).
SessionResult RunSession(const std::string& scenario, const std::vector<std::string>& steps);

// The environment of this process without the stand-in's variables, then
// `extra`, as "NAME=VALUE" entries: for any child process a test starts.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

#if !defined(_WIN32)
// Pointers to the texts of `strings`, then a null, as argv and envp are; valid
// while `strings` is.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);
#endif

// The value after "key:" in a driver line ("GetMemberInfo hex:7B.. ptr:0x.."), or "".
std::string FieldOf(const std::string& line, const std::string& key);

// A compact JSON rendering of a parsed value: strings with every unit outside
// printable ASCII as a lower-case \uXXXX escape, integers without a fraction.
std::string RenderJson(const dorv_json::Value& value);

// The member `key` of an object; fails the calling test when it is missing.
const dorv_json::Value& Member(const dorv_json::Value& object, const std::u16string& key);
