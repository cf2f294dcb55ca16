// Runs a small host program in a process of its own against the stand-in
// service, with a time limit, and reports how it ended.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

enum class HostOutput {
    Captured,   // standard output goes to a file that the result holds
    Piped,      // standard output is a pipe that the runner reads as it comes
    BrokenPipe, // standard output is a pipe whose reader has already gone
};

// "Captured", "Piped", "BrokenPipe": for test names and messages.
const char* NameOf(HostOutput output);
void PrintTo(HostOutput output, std::ostream* out);

struct HostRun {
    bool exited = false;   // ended through exit, with `exitStatus`
    int exitStatus = -1;   // when exited
    int signal = 0;        // the signal that ended it, when not exited
    bool timedOut = false; // killed at the time limit
    std::chrono::milliseconds elapsed{0};
    std::string output; // standard output (Captured and Piped)
    std::string errors; // standard error

    // "exit 3", "signal 11", "killed after 10000 ms": for messages.
    std::string Describe() const;
};

// `scenario` is the JSON text of the stand-in's scenario ("" for the default);
// `environment` holds "NAME=VALUE" entries added to the child's environment.
HostRun RunHost(const std::vector<std::string>& argv, const std::string& scenario,
                HostOutput output, std::chrono::milliseconds limit,
                const std::vector<std::string>& environment = {});
