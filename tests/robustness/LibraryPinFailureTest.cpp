// Initial when the library cannot keep itself loaded: the agent thread must not
// start (it would run code that an unload could take away), Initial gives its
// failure result, and a later Initial that can pin the library starts the
// service as usual.
#include "DorvKestrinMemberServiceSDK.h"
#include "PinFailureInterposer.h"
#include "StandInCallLog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

namespace {

int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return count;
}

struct PinFailureCase {
    const char* name;
    KestrinPinFailure failure;
};

const PinFailureCase kPinFailures[] = {
    {"dladdr finds no module", KESTRIN_PIN_ADDRESS_UNKNOWN},
    {"dladdr gives no path", KESTRIN_PIN_NO_FILE_NAME},
    {"dlopen refuses the path", KESTRIN_PIN_NOT_LOADABLE},
};

// One test: the service, once started, stays started for the process.
TEST(LibraryPinFailureTest, InitialFailsAndStartsNothingUntilTheLibraryCanBePinned) {
    UseStandInScenario("{}");
    const int threadsBefore = ThreadCount();
    for (const PinFailureCase& c : kPinFailures) {
        SCOPED_TRACE(c.name);
        g_kestrinPinFailure = c.failure;
        EXPECT_FALSE(Initial("pin-failure-test"));
        EXPECT_EQ(ThreadCount(), threadsBefore);
        EXPECT_FALSE(IsLogin()); // still the result of a call before Initial
        // The loader's message is read, not left for the host's next dlerror.
        EXPECT_EQ(dlerror(), nullptr);
    }
    EXPECT_EQ(CountStandInCalls("Start"), 0);
    EXPECT_EQ(CountStandInCalls("CDorvMemberWebService"), 0);

    g_kestrinPinFailure = KESTRIN_PIN_WORKS;
    ASSERT_TRUE(Initial("pin-failure-test"));
    // More than the agent under ThreadSanitizer, whose runtime starts a thread
    // of its own with the process's second one.
    EXPECT_GT(ThreadCount(), threadsBefore);
    EXPECT_EQ(CountStandInCalls("Start"), 1);
    EXPECT_EQ(CountStandInCalls("CDorvMemberWebService"), 1);
}

} // namespace
