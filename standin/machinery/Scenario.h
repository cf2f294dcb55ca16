// What the stand-in service answers: the built-in default, with the JSON file
// named by DORV_STANDIN_SCENARIO laid over it.
#pragma once

#include "Operation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorv_standin {

// The largest scenario file the stand-in reads, in bytes (1 MiB).
constexpr std::size_t kScenarioSizeLimit = std::size_t{1} << 20;

// How many texts "login_info" holds: one for each text of the login record.
constexpr std::size_t kLoginInfoTextCount = 0
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault) +1
#include "MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
    ;

struct Scenario {
    std::int32_t startupMs = 50;
    bool loggedIn = false;
    std::int32_t loginPollResult = 2;
    std::int32_t loginPollMs = 200;
    std::int32_t loginInfoResult = 2;
    // The texts of the login record, in the record's order.
    std::array<std::u16string, kLoginInfoTextCount> loginInfo = {
#define KESTRIN_MEMBER_FIELD(member, key, standInDefault) standInDefault,
#include "MemberLoginFields.def"
#undef KESTRIN_MEMBER_FIELD
    };
    std::u16string memberId = u"M-100042";
    std::u16string machineId = u"MACHINE-5C1E-77A0";
    bool logoutResult = true;
    bool internet = true;
    // How many calls each operation answers before every later one raises;
    // negative: it never raises.
    std::array<long long, kOperationCount> answersBeforeRaising;

    Scenario() {
        answersBeforeRaising.fill(-1);
    }
};

// What is wrong with a scenario text, in words fit for one message line.
class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Lays the JSON text over `scenario`; throws ScenarioError when the text is
// not JSON, has a key the scenario does not know or a value of the wrong type.
void ApplyScenario(std::string_view json, Scenario& scenario);

// The default with the file at `path` laid over it (no file when `path` is
// empty). Only a regular file of at most kScenarioSizeLimit bytes is read. A
// file that cannot be used is reported on standard error in one line
// and ends the process with exit status 2: a test run never goes on with
// answers it did not ask for.
Scenario LoadScenario(const std::string& path);

} // namespace dorv_standin
