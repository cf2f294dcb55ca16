/*
 * Appends one JSON line per call to a log file. LogArgs builds up the argument list as JSON text,
 * and Write wraps it with the operation's name and sends the line out under one process-wide lock.
 * When the file cannot be opened, the descriptor stays negative, and Write and the destructor then
 * do nothing.
 */
#include "CallLog.h"

#include "ForkSafety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace dorv_standin {

namespace {

// One lock for every log line of the process, kept free across fork() so a
// child never finds it held by a thread that fork left behind.
std::mutex& LogLock() {
    // The mutex is never deleted, so a thread that still logs during exit finds it alive.
    static std::mutex* const lock = [] {
        auto* made = new std::mutex;
        KeepFreeAcrossFork(*made);
        return made;
    }();
    return *lock;
}

// Binary mode on Windows: the lines end in LF alone there too.
int OpenForAppending(const std::string& path) {
#if defined(_WIN32)
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
}

long WriteSome(int fd, const char* data, std::size_t size) {
#if defined(_WIN32)
    // Caps one write at 1 GiB so the count fits the int that _write returns; the loop in Write
    // sends the rest.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
#else
    return static_cast<long>(::write(fd, data, size));
#endif
}

void CloseFile(int fd) {
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

// Escapes each UTF-16 unit by itself, so the output is pure ASCII and a lone surrogate is kept.
// Unit 0x00E9 is shifted by 12, 8, 4 and 0, giving the digits 0, 0, e, 9.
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

// An empty m_json means no argument yet: even an empty string argument adds its two quotes.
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

CallLog::CallLog(const std::string& path) {
    if (path.empty())
        return;
    LogLock(); // made now, before any thread of the stand-in runs
    m_fd = OpenForAppending(path);
    if (m_fd < 0) {
        std::fprintf(stderr,
                     "dorv stand-in: call log %s: cannot open it (%s); running without a log\n",
                     path.c_str(), std::strerror(errno));
        std::fflush(stderr);
    }
}

CallLog::~CallLog() {
    if (m_fd >= 0)
        CloseFile(m_fd);
}

// `op` goes in without escaping, so it must hold nothing that JSON would need escaped.
void CallLog::Write(std::string_view op, const LogArgs& args) {
    if (m_fd < 0)
        return;
    std::string line = "{\"op\": \"";
    line += op;
    line += "\", \"args\": [";
    line += args.Json();
    line += "]}\n";
    // Held across the whole loop, so a line written in several pieces is not mixed with another
    // thread's line.
    std::lock_guard<std::mutex> lock(LogLock());
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const long written = WriteSome(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the log is best effort; the call itself goes on
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace dorv_standin
