// The cipher key never leaves the library in anything it writes: no trace
// line, no stand-in call log line, no message on standard error, no file, no
// exception text; and it cannot be read from the built library, whose text
// runs (ASCII and UTF-16LE, as `strings` and `strings -el` find them) hold no
// piece of it. Needs a build configured with a known key, given to the test
// in KESTRIN_KNOWN_KEY (scripts/test-stages/22-secrets-known-key.sh).
#include "DorvKestrinMemberServiceSDK.h"
#include "StandInScenario.h"
#include "TestSupport.h"
#include "ThrowRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test_support::PlainHex;
using test_support::ReferenceRC4;

// The forms in which a key could show: as itself, as UTF-16, as hex.
std::vector<std::string> FormsOf(const std::string& key) {
    std::string utf16;
    for (const char c : key) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    std::string lowerHex = PlainHex(key);
    for (char& digit : lowerHex)
        digit = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    return {key, utf16, PlainHex(key), lowerHex};
}

// Every regular file below `folder`, with its path.
void CollectFiles(const std::string& folder, std::vector<std::string>& paths) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            CollectFiles(path, paths);
        else if (S_ISREG(info.st_mode))
            paths.push_back(path);
    }
    closedir(dir);
}

// Sends standard output and error to files while alive.
class CapturedOutput {
  public:
    explicit CapturedOutput(const std::string& folder) : m_out(dup(1)), m_err(dup(2)) {
        std::fflush(nullptr);
        const int out = open((folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
    ~CapturedOutput() {
        std::fflush(nullptr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

  private:
    int m_out;
    int m_err;
};

std::atomic<int> g_reports{0};

void CountReport(int32_t) {
    g_reports.fetch_add(1);
}

// The runs of at least four printable characters in `bytes`, read as ASCII
// (one byte a character) or as UTF-16LE (a printable byte, then a zero).
std::vector<std::string> TextRuns(const std::string& bytes, bool utf16) {
    const std::size_t step = utf16 ? 2 : 1;
    std::vector<std::string> runs;
    for (std::size_t phase = 0; phase < step; ++phase) {
        std::string run;
        for (std::size_t at = phase; at + step <= bytes.size(); at += step) {
            const unsigned char c = static_cast<unsigned char>(bytes[at]);
            const bool printable = (c >= 0x20 && c <= 0x7E) || c == '\t';
            if (printable && (!utf16 || bytes[at + 1] == '\0')) {
                run.push_back(static_cast<char>(c));
                continue;
            }
            if (run.size() >= 4)
                runs.push_back(run);
            run.clear();
        }
        if (run.size() >= 4)
            runs.push_back(run);
    }
    return runs;
}

std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&EncryptStringRC4), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

TEST(SecretsTest, TheBuiltLibraryShowsNoPieceOfTheKey) {
    const char* const known = std::getenv("KESTRIN_KNOWN_KEY");
    if (known == nullptr)
        GTEST_SKIP() << "needs a build with a known key (KESTRIN_KNOWN_KEY)";
    const std::string key = known;
    const std::string path = LibraryPath();
    ASSERT_FALSE(path.empty());
    const std::string library = test_support::ReadFile(path);
    ASSERT_GT(library.size(), 10000u) << path;
    // Any six characters of the key in a row, which no chance run of the
    // library's own texts holds.
    constexpr std::size_t kPiece = 6;
    for (const bool utf16 : {false, true}) {
        const std::vector<std::string> runs = TextRuns(library, utf16);
        ASSERT_FALSE(runs.empty());
        for (std::size_t at = 0; at + kPiece <= key.size(); ++at) {
            const std::string piece = key.substr(at, kPiece);
            for (const std::string& run : runs)
                EXPECT_EQ(run.find(piece), std::string::npos)
                    << (utf16 ? "UTF-16LE" : "ASCII") << " run \"" << run << "\" in " << path;
        }
    }
    // The library does use the key: the cipher of a text is RC4 under it.
    EXPECT_EQ(std::string(EncryptStringRC4("abc")), PlainHex(ReferenceRC4("abc", key)));
}

TEST(SecretsTest, TheKeyAppearsInNothingTheLibraryWrites) {
    const char* const known = std::getenv("KESTRIN_KNOWN_KEY");
    if (known == nullptr)
        GTEST_SKIP() << "needs a build with a known key (KESTRIN_KNOWN_KEY)";
    const std::string key = known;

    // Services that fail, so that every error path writes what it writes.
    UseStandInScenario(R"({"logged_in": true, "login_poll_ms": 1, "throws": {
        "GetMemberIDByToken": 0, "GetMachineID": 1, "GetMemberLoginInfo": 0,
        "CheckInternetConnection": 0, "MemberLogOut": 0}})");
    const std::string folder = StandInFolder();
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    ASSERT_EQ(chdir(folder.c_str()), 0);

    std::string cipher;
    StartRecordingThrows();
    {
        CapturedOutput captured(folder);
        Initial("secrets-test");
        SetLoginCallback(&CountReport);
        LoginPolling("login text");
        for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8)
            LoginPolling(refused.bytes);
        for (int i = 0; i < 1000 && g_reports.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        IsLogin();
        GetUserMemberID();
        GetMachineId();
        GetMachineId();
        GetMemberInfo();
        CheckInternetConnection();
        cipher = EncryptStringRC4("abc");
        EncryptStringRC4(key.c_str());
        for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8)
            EncryptStringRC4(refused.bytes);
        EncryptStringRC4(nullptr);
        EncryptStringRC4("");
        MemberLogout();
        SetUsingExternalProxyDialog(true);
        SetLoginCallback(nullptr);
    }
    const std::vector<std::string> thrown = RecordedThrows();

    ASSERT_EQ(cipher, PlainHex(ReferenceRC4("abc", key))) << "not the known key";
    EXPECT_FALSE(thrown.empty()) << "the failure paths did not run";

    std::vector<std::string> files;
    CollectFiles(folder, files);
    ASSERT_GE(files.size(), 3u); // stdout, stderr, the call log at least
    for (const std::string& form : FormsOf(key)) {
        for (const std::string& path : files)
            EXPECT_EQ(test_support::ReadFile(path).find(form), std::string::npos) << "in " << path;
        for (const std::string& message : thrown)
            EXPECT_EQ(message.find(form), std::string::npos) << "in exception text " << message;
    }
}

} // namespace
