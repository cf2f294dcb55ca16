#include "StandInFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace dorv_standin {

#if defined(_WIN32)

namespace {

// `fd` moved above the C runtime's standard descriptors: a host that closed
// one (or a GUI program, which starts without them) never finds this file
// where its stdout writes. _dup takes the lowest free number, so the low
// ones are held until a copy lands above them.
int AboveStandardStreams(int fd) {
    int held[3];
    int count = 0;
    while (fd >= 0 && fd <= 2 && count < 3) {
        held[count++] = fd;
        fd = ::_dup(fd);
    }
    const int error = errno;
    for (int i = 0; i < count; ++i)
        ::_close(held[i]);
    errno = error;
    return fd;
}

} // namespace

StandInFile::StandInFile(const std::string& path, Mode mode) {
    // Binary mode: the log's lines end in LF alone there too.
    m_fd = AboveStandardStreams(
        mode == Mode::Read
            ? ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)
            : ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE));
}

bool StandInFile::IsRegular() const {
    struct _stat64 info;
    return ::_fstat64(m_fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

long StandInFile::Read(char* buffer, std::size_t size) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_read(m_fd, buffer, chunk);
}

long StandInFile::Write(const char* data, std::size_t size) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_write(m_fd, data, chunk);
}

bool StandInFile::CutLastBytes(std::size_t count) {
    const long long end = ::_lseeki64(m_fd, 0, SEEK_CUR);
    return end >= static_cast<long long>(count) &&
           ::_chsize_s(m_fd, end - static_cast<long long>(count)) == 0;
}

void StandInFile::Close() {
    if (m_fd >= 0)
        ::_close(m_fd);
    m_fd = -1;
}

// The C runtime's descriptors are not the system's: nothing of the system
// lands on a closed standard stream by number there.
StandardStreamPlaceholders::StandardStreamPlaceholders() = default;
StandardStreamPlaceholders::~StandardStreamPlaceholders() = default;

#else

namespace {

// `fd` moved to the lowest free descriptor from 3 up, as daemons do, so a
// host that closed a standard stream never finds this file there.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

} // namespace

StandInFile::StandInFile(const std::string& path, Mode mode) {
    const int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND;
    m_fd = AboveStandardStreams(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644));
}

bool StandInFile::IsRegular() const {
    struct stat info;
    return ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
}

long StandInFile::Read(char* buffer, std::size_t size) {
    return static_cast<long>(::read(m_fd, buffer, size));
}

long StandInFile::Write(const char* data, std::size_t size) {
    return static_cast<long>(::write(m_fd, data, size));
}

bool StandInFile::CutLastBytes(std::size_t count) {
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    return end >= static_cast<off_t>(count) &&
           ::ftruncate(m_fd, end - static_cast<off_t>(count)) == 0;
}

void StandInFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

StandardStreamPlaceholders::StandardStreamPlaceholders() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: the closed one, unless another thread
        // took it first, in which case there is nothing to hold.
        const int held = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (held == fd)
            m_held[fd] = held;
        else if (held >= 0)
            ::close(held);
    }
}

StandardStreamPlaceholders::~StandardStreamPlaceholders() {
    for (int held : m_held)
        if (held >= 0)
            ::close(held);
}

#endif

StandInFile::~StandInFile() {
    Close();
}

} // namespace dorv_standin
