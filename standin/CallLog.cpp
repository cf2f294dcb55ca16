#include "CallLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dorv_standin {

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

CallLog::CallLog(const std::string& path) {
    if (path.empty())
        return;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        std::fprintf(stderr,
                     "dorv stand-in: call log %s: cannot open it (%s); running without a log\n",
                     path.c_str(), std::strerror(errno));
        std::fflush(stderr);
    }
}

CallLog::~CallLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CallLog::Write(std::string_view op, const LogArgs& args) {
    if (m_fd < 0)
        return;
    std::string line = "{\"op\": \"";
    line += op;
    line += "\", \"args\": [";
    line += args.Json();
    line += "]}\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the log is best effort; the call itself goes on
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace dorv_standin
