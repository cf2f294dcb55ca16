// The stand-in's one way to open, read and write a file on either platform:
// the scenario file and the call log both go through it.
#pragma once

#include <cstddef>
#include <string>

namespace dorv_standin {

class StandInFile {
  public:
    enum class Mode {
        Read,   // reading from the start
        Append, // writing at the end, made when missing
    };

    // Opens `path` without blocking where the system has that, so a FIFO or a
    // device that nobody serves cannot hold the caller; `errno` tells why
    // when IsOpen() is false. The descriptor is never 0, 1 or 2, even when
    // the host has closed a standard stream, and is not inherited by children.
    StandInFile(const std::string& path, Mode mode);
    ~StandInFile();
    StandInFile(const StandInFile&) = delete;
    StandInFile& operator=(const StandInFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool IsRegular() const;
    // As read() and write(): the count done, 0 at the end, -1 with errno.
    long Read(char* buffer, std::size_t size);
    long Write(const char* data, std::size_t size);
    // Cuts the last `count` bytes written off the end of the file (the
    // position is at the end, as it is after a write in Append mode).
    // Returns false when that fails.
    bool CutLastBytes(std::size_t count);
    void Close();

  private:
    int m_fd = -1;
};

// While it lives, every standard descriptor (0, 1, 2) that the host has
// closed is held open on the null device, so that descriptors made meanwhile
// (the event loop's own) land at 3 or above; it closes only what it opened.
class StandardStreamPlaceholders {
  public:
    StandardStreamPlaceholders();
    ~StandardStreamPlaceholders();
    StandardStreamPlaceholders(const StandardStreamPlaceholders&) = delete;
    StandardStreamPlaceholders& operator=(const StandardStreamPlaceholders&) = delete;

  private:
    int m_held[3] = {-1, -1, -1};
};

} // namespace dorv_standin
