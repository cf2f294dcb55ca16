// The call log: one JSON line per service call, appended to the file named by
// DORV_STANDIN_LOG, so tools can check what the SDK asked of the service.
#pragma once

#include "DorvWideText.h"
#include "StandInFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorv_standin {

// The argument list of one logged call, rendered as it is built.
class LogArgs {
  public:
    LogArgs& Text(const std::u16string& units);
#if defined(_WIN32)
    // The service's wide text (std::wstring there), unit for unit.
    LogArgs& Text(const DorvWideString& units) {
        return Text(std::u16string(units.begin(), units.end()));
    }
#endif
    LogArgs& Int(std::int64_t value);
    LogArgs& Bool(bool value);
    const std::string& Json() const {
        return m_json;
    }

  private:
    void Separate();
    std::string m_json;
};

// Every unit outside printable ASCII as a lower-case \uXXXX escape.
std::string JsonStringOf(const std::u16string& units);

// A scenario text as the service's wide text (the same type except on Windows).
inline DorvWideString ServiceText(const std::u16string& units) {
    return DorvWideString(units.begin(), units.end());
}

class CallLog {
  public:
    // Opens `path` for appending; an empty path means no log. A file that
    // cannot be opened without waiting, or is not a regular file, is reported
    // once on standard error and left out; the run goes on without a log.
    explicit CallLog(const std::string& path);
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Writes one whole line; lines of concurrent calls never mix. A line that
    // cannot be written whole (a full disk) ends the log: what was written of
    // it is cut off again where that can be done, standard error is told
    // once, and no later line is written; the call itself goes on.
    void Write(std::string_view op, const LogArgs& args);

  private:
    void End(std::size_t partialBytes, int error);

    std::string m_path;
    std::unique_ptr<StandInFile> m_file;
    bool m_bEnded = false; // under the log's lock
};

} // namespace dorv_standin
