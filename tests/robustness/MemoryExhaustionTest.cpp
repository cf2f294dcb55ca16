// Exhausted memory at every allocation an export makes: for N = 1, 2, 3, ...
// the Nth allocation of the calling thread fails (alone, or with every later
// one), until a run completes without reaching a failure. Each failing run
// must end in the export's failure result, with its result buffer unchanged
// and nothing left allocated.
#include "DorvKestrinMemberServiceSDK.h"
#include "DorvMemberWebService.h"
#include "FailingAllocator.h"
#include "StandInScenario.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

using failing_allocator::ArmedScope;
using failing_allocator::FailureReached;
using failing_allocator::LiveArmedBlocks;
using failing_allocator::Mode;

// Qt's QObject constructor does not survive a failed allocation inside it (it
// then destroys its half-made private part and crashes); that code is Qt's,
// not this library's, so allocations made inside it are never failed.
const char* const kSparedQtCode[] = {"_ZN7QObjectC", nullptr};

// The stand-in service keeps process-wide state that it makes on first use;
// its blocks are its own, while every block the library asks for is tracked.
const char* const kUntrackedLibraries[] = {"libDorvMemberWebService", nullptr};

// More allocations than any export makes; reaching it means the loop is stuck.
constexpr std::size_t kRunLimit = 20000;

const Mode kModes[] = {Mode::FailOnlyNth, Mode::FailNthAndLater};

const char* ModeName(Mode mode) {
    return mode == Mode::FailOnlyNth ? "only the Nth allocation fails"
                                     : "the Nth and every later allocation fail";
}

// The one constant empty text the text exports return on failure.
const char* EmptyFailureText() {
    return EncryptStringRC4(nullptr);
}

const char kGeneralError[] = "{\n\"Status\":\"GeneralError\"\n}";

int CountThreads() {
    DIR* tasks = opendir("/proc/self/task");
    int count = 0;
    for (dirent* entry; tasks != nullptr && (entry = readdir(tasks)) != nullptr;)
        if (entry->d_name[0] != '.')
            ++count;
    if (tasks != nullptr)
        closedir(tasks);
    return count;
}

// Blocks that a started thread keeps for as long as it runs (its state and
// its thread-local storage), measured with a thread that never ends.
std::size_t BlocksKeptByARunningThread() {
    {
        ArmedScope counting(Mode::FailOnlyNth, 0);
        std::thread parked([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
        parked.detach();
    }
    const std::size_t kept = LiveArmedBlocks();
    failing_allocator::ForgetArmedBlocks();
    return kept;
}

// Runs `attempt` with allocation N failing as `mode` says, for N = 1, 2, 3, ...
// until a run makes fewer than N allocations, and calls `check(reached)` after
// each run (`reached`: an allocation was failed). Returns the failing runs.
template <typename Attempt, typename Check>
std::size_t ForEachFailingAllocation(Mode mode, Attempt attempt, Check check) {
    for (std::size_t n = 1; n < kRunLimit; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        bool reached = false;
        bool completed = false;
        {
            ArmedScope armed(mode, n);
            attempt();
            reached = FailureReached();
            completed = failing_allocator::AllocationCount() < n;
        }
        check(reached);
        if (completed) {
            // What the successful run allocated is its result's.
            failing_allocator::ForgetArmedBlocks();
            return n - 1;
        }
    }
    ADD_FAILURE() << "the export kept allocating";
    return kRunLimit;
}

void PrepareProcess() {
    failing_allocator::SpareAllocationsInside(kSparedQtCode);
    failing_allocator::TrackOnlyBlocksOf("libDorvKestrinMemberServiceSDK", kUntrackedLibraries);
    UseStandInScenario(kProfileScenario);
    // The stand-in's own process-wide state, made on first use, unarmed.
    CDorvQApplicationAgent::IsStartingUp();
    CheckInternetConnection();
    // The loader's one-time state for pinning a loaded library, which Initial
    // does; the library is linked to this executable, so pinning changes nothing.
    Dl_info sdk{};
    if (dladdr(reinterpret_cast<void*>(&Initial), &sdk) != 0 && sdk.dli_fname != nullptr)
        dlopen(sdk.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

class MemoryExhaustionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { PrepareProcess(); }
};

class InitialExhaustionTest : public ::testing::TestWithParam<Mode> {
  protected:
    static void SetUpTestSuite() { PrepareProcess(); }
};

// Initial starts the agent at most once, so the whole loop runs in this one
// process: each failed Initial leaves the next one to carry on from where it
// failed, and the last run must succeed. Only one mode can run per process.
TEST_P(InitialExhaustionTest, FailsCleanlyAtEveryAllocation) {
    const Mode mode = GetParam();
    const std::size_t threadBlocks = BlocksKeptByARunningThread();
    int threadsBefore = 0;
    bool result = false;
    const std::size_t runs = ForEachFailingAllocation(
        mode,
        [&] {
            failing_allocator::Disarm();
            threadsBefore = CountThreads();
            failing_allocator::Arm(mode, failing_allocator::FailAt());
            result = Initial("memory-exhaustion-test-application");
        },
        [&](bool reached) {
            EXPECT_EQ(result, !reached);
            if (CountThreads() > threadsBefore) {
                // This run started the agent: its thread keeps what it holds.
                EXPECT_LE(LiveArmedBlocks(), threadBlocks);
                failing_allocator::ForgetArmedBlocks();
            } else if (reached) {
                EXPECT_EQ(LiveArmedBlocks(), 0u);
            }
        });
    std::printf("Initial (%s): %zu failing runs\n", ModeName(mode), runs);
    if (runs == 0)
        GTEST_SKIP() << "Initial had already completed in this process";
}

INSTANTIATE_TEST_SUITE_P(Modes, InitialExhaustionTest, ::testing::ValuesIn(kModes),
                         [](const auto& info) {
                             return std::string(info.param == Mode::FailOnlyNth ? "OnlyNth"
                                                                                : "NthAndLater");
                         });

struct TextExportCase {
    const char* name;
    const char* (*call)();
    const char* failureDocument; // null: the constant empty text
};

void PrintTo(const TextExportCase& exported, std::ostream* out) {
    *out << exported.name;
}

// Well-formed UTF-8 takes the one-pass route, every other text the route
// through its wide form; both are failed at every allocation.
const char* EncryptWellFormedText() {
    return EncryptStringRC4("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 well-formed, over the "
                            "forty-byte mark of small strings");
}

const char* EncryptLongText() {
    return EncryptStringRC4("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\xA0\x80 over "
                            "the forty-byte mark of small strings");
}

const TextExportCase kTextExports[] = {
    {"EncryptStringRC4", &EncryptLongText, nullptr},
    {"EncryptStringRC4WellFormed", &EncryptWellFormedText, nullptr},
    {"GetMemberInfo", &GetMemberInfo, kGeneralError},
    {"GetUserMemberID", &GetUserMemberID, nullptr},
    {"GetMachineId", &GetMachineId, nullptr},
};

class TextExportExhaustionTest : public ::testing::TestWithParam<TextExportCase> {
  protected:
    static void SetUpTestSuite() {
        PrepareProcess();
        ASSERT_TRUE(Initial("memory-exhaustion-test"));
    }
};

TEST_P(TextExportExhaustionTest, FailsCleanlyAtEveryAllocation) {
    const TextExportCase& exported = GetParam();
    const char* const emptyFailure = EmptyFailureText();
    for (const Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        const char* previous = nullptr;
        std::string previousBytes;
        const char* result = nullptr;
        const std::size_t runs = ForEachFailingAllocation(
            mode,
            [&] {
                failing_allocator::Disarm();
                previous = exported.call(); // fills the buffer, unarmed
                previousBytes = previous;
                failing_allocator::Arm(mode, failing_allocator::FailAt());
                result = exported.call();
            },
            [&](bool reached) {
                ASSERT_NE(result, nullptr);
                if (!reached) {
                    EXPECT_EQ(std::string(result), previousBytes);
                    return;
                }
                if (exported.failureDocument != nullptr) {
                    EXPECT_STREQ(result, exported.failureDocument);
                } else {
                    EXPECT_EQ(result, emptyFailure) << "got \"" << result << "\"";
                }
                EXPECT_EQ(std::string(previous), previousBytes) << "the result buffer changed";
                EXPECT_EQ(LiveArmedBlocks(), 0u);
            });
        std::printf("%s (%s): %zu failing runs\n", exported.name, ModeName(mode), runs);
    }
}

INSTANTIATE_TEST_SUITE_P(TextExports, TextExportExhaustionTest, ::testing::ValuesIn(kTextExports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryExhaustionTest, LoginPollingFailsCleanlyAtEveryAllocation) {
    ASSERT_TRUE(Initial("memory-exhaustion-test"));
    const char* const loginText = "login text \xE2\x82\xAC long enough to need a block of its own";
    ASSERT_TRUE(LoginPolling(loginText)); // the first poll's one-time set-up, unarmed
    for (const Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        bool result = false;
        const std::size_t runs = ForEachFailingAllocation(
            mode, [&] { result = LoginPolling(loginText); },
            [&](bool reached) {
                EXPECT_EQ(result, !reached);
                if (reached) {
                    EXPECT_EQ(LiveArmedBlocks(), 0u);
                }
            });
        std::printf("LoginPolling (%s): %zu failing runs\n", ModeName(mode), runs);
        // The successful run's poll owns blocks until it reports; let it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        failing_allocator::ForgetArmedBlocks();
    }
}

} // namespace
