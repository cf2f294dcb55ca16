#include "CallLog.h"

#include "ForkSafety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace dorv_standin {

namespace {

// One lock for every log line of the process, kept free across fork() so a
// child never finds it held by a thread that fork left behind.
std::mutex& LogLock() {
    static std::mutex* const lock = [] {
        auto* made = new std::mutex;
        KeepFreeAcrossFork(*made);
        return made;
    }();
    return *lock;
}

} // namespace

std::string JsonStringOf(const std::u16string& units) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char16_t unit : units) {
        if (unit == u'"' || unit == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0x20 && unit <= 0x7E) {
            out.push_back(static_cast<char>(unit));
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHex[(unit >> shift) & 0xF]);
        }
    }
    out.push_back('"');
    return out;
}

void LogArgs::Separate() {
    if (!m_json.empty())
        m_json += ", ";
}

LogArgs& LogArgs::Text(const std::u16string& units) {
    Separate();
    m_json += JsonStringOf(units);
    return *this;
}

LogArgs& LogArgs::Int(std::int64_t value) {
    Separate();
    m_json += std::to_string(value);
    return *this;
}

LogArgs& LogArgs::Bool(bool value) {
    Separate();
    m_json += value ? "true" : "false";
    return *this;
}

CallLog::CallLog(const std::string& path) : m_path(path) {
    if (path.empty())
        return;
    LogLock(); // made now, before any thread of the stand-in runs
    // Opened without blocking and only as a regular file: a FIFO or a device
    // could hold every logged call (and Initial with it) for as long as
    // nobody reads it.
    auto file = std::make_unique<StandInFile>(path, StandInFile::Mode::Append);
    std::string problem;
    if (!file->IsOpen())
        problem = std::string("cannot open it (") + std::strerror(errno) + ")";
    else if (!file->IsRegular())
        problem = "not a regular file";
    if (problem.empty()) {
        m_file = std::move(file);
        return;
    }
    std::fprintf(stderr, "dorv stand-in: call log %s: %s; running without a log\n", path.c_str(),
                 problem.c_str());
    std::fflush(stderr);
}

CallLog::~CallLog() = default;

void CallLog::Write(std::string_view op, const LogArgs& args) {
    if (!m_file)
        return;
    std::string line = "{\"op\": \"";
    line += op;
    line += "\", \"args\": [";
    line += args.Json();
    line += "]}\n";
    std::lock_guard<std::mutex> lock(LogLock());
    if (m_bEnded)
        return;
    // One write as a rule; a short one goes on with the rest, and only a
    // write that takes nothing ends the log.
    std::size_t done = 0;
    while (done < line.size()) {
        const long written = m_file->Write(line.data() + done, line.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0 || errno != EINTR) {
            End(done, written < 0 ? errno : 0);
            return;
        }
    }
}

void CallLog::End(std::size_t partialBytes, int error) {
    m_bEnded = true;
    // A reader of the log then finds whole lines only.
    const bool cut = partialBytes == 0 || m_file->CutLastBytes(partialBytes);
    m_file->Close();
    std::fprintf(stderr,
                 "dorv stand-in: call log %s: cannot write to it (%s)%s; the log ends here\n",
                 m_path.c_str(), error != 0 ? std::strerror(error) : "nothing written",
                 cut ? "" : ", its last line is cut short");
    std::fflush(stderr);
}

} // namespace dorv_standin
