// The shared library's dynamic symbol table holds the eleven exports and
// nothing else of the library's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs nm on the library and keeps the third column of its output: a line such as
// "0000000000001139 T Initial" yields "Initial". If the pipe cannot be opened the set is empty,
// and the test's comparison then fails.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::set<std::string> names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields adds nothing.
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    // A failing nm is reported here as a failure of its own; the names read so far still go back
    // to the caller.
    EXPECT_EQ(pclose(pipe), 0);
    return names;
}

TEST(ExportTableTest, DefinesExactlyTheElevenFunctions) {
    const std::set<std::string> expected{"CheckInternetConnection",
                                         "EncryptStringRC4",
                                         "GetMachineId",
                                         "GetMemberInfo",
                                         "GetUserMemberID",
                                         "Initial",
                                         "IsLogin",
                                         "LoginPolling",
                                         "MemberLogout",
                                         "SetLoginCallback",
                                         "SetUsingExternalProxyDialog"};
    // Comparing whole sets catches a missing export and an extra one alike.
    EXPECT_EQ(DefinedDynamicSymbols(KESTRIN_SDK_LIBRARY), expected);
}

} // namespace
