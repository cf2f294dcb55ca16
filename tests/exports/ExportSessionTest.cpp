// The exports end to end, each session in a fresh process against the
// stand-in service, checked by their results and the stand-in's call log.
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test_support::FromHex;
using test_support::PlainHex;

// The driver prints text results in hex, so the expected documents are kept in the same form. This
// one begins 7B0A22, for the brace, the newline and the quotation mark.
const std::string kGeneralErrorHex = PlainHex("{\n\"Status\":\"GeneralError\"\n}");
const std::string kNoLoginHex = PlainHex("{\n\"Status\":\"NoLogin\"\n}");

// Writes one step for the driver, with the argument in hex so that any byte can pass:
// Step("Initial", "a") is "Initial:61". An empty text gives "Initial:", which is still an argument
// and differs from the word null.
std::string Step(const std::string& name, const std::string& text) {
    return name + ":" + PlainHex(text);
}

// The service calls of a session, start-up questions left out, as "Op[args]".
std::vector<std::string> ServiceCalls(const SessionResult& session) {
    // The number of start-up questions depends on timing, so leaving them out lets the tests
    // compare the remaining list exactly, order included.
    std::vector<std::string> calls;
    for (const LoggedCall& call : session.calls)
        if (call.op != "Start" && call.op != "IsStartingUp")
            calls.push_back(call.op + RenderJson(call.args));
    return calls;
}

// Decodes the hex field of the result line number n, counted from 0, that the named step wrote.
// The space after the name keeps steps that merely begin with it out. A line that is not there
// gives "<missing>", so it cannot pass for an empty result.
std::string TextResult(const SessionResult& session, const std::string& name, std::size_t n = 0) {
    const auto lines = session.LinesStartingWith(name + " ");
    return n < lines.size() ? FromHex(FieldOf(lines[n], "hex")) : "<missing>";
}

TEST(SessionTest, WholeSessionPassesTheFixedArgumentsInOrder) {
    // WaitCallback stands between the poll and the second GetMemberInfo, so the member is logged
    // in by then. Without it the second document would depend on timing.
    const SessionResult s =
        RunSession("", {Step("Initial", "HostApp"), "CheckInternetConnection", "GetMemberInfo",
                        "SetLoginCallback:record", Step("LoginPolling", "login-token"),
                        "WaitCallback", "GetMemberInfo", "GetUserMemberID", "GetMachineId",
                        Step("EncryptStringRC4", "abc"), "MemberLogout", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const std::vector<std::string> expected{
        R"(CDorvMemberWebService["HostApp",false,10000,0])",
        R"(CheckInternetConnection[10000,false,true])",
        R"(IsMemberLogIn[])",
        R"(MemberLogInPollingAsync["login-token",200000,3000,false])",
        R"(IsMemberLogIn[])", // asked from inside the callback
        R"(IsMemberLogIn[])",
        R"(GetMemberLoginInfo[false,true,30000])",
        R"(GetMemberIDByToken[])",
        R"(GetMachineID[])",
        R"(MemberLogOut[])",
        R"(IsMemberLogIn[])",
    };
    // The comparison is exact, so it also shows what is not called: the first GetMemberInfo asks
    // only for the login state and stops there, while the cipher and SetLoginCallback leave no
    // entry at all.
    EXPECT_EQ(ServiceCalls(s), expected);
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);

    const std::vector<std::string> callbackLines = s.LinesStartingWith("callback");
    ASSERT_EQ(callbackLines.size(), 1u);
    // The login state is already set when the callback runs, so a host may ask for it from inside
    // the callback.
    EXPECT_EQ(callbackLines[0], "callback 2 islogin:true");
    EXPECT_EQ(TextResult(s, "GetMemberInfo", 0), FromHex(kNoLoginHex));
    const dorv_json::Value info = dorv_json::Parse(TextResult(s, "GetMemberInfo", 1));
    EXPECT_EQ(RenderJson(Member(info, u"Status")), R"("Success")");
    // Three bytes of text give six hex digits, two for each byte.
    EXPECT_EQ(TextResult(s, "EncryptStringRC4").size(), 6u);
    EXPECT_EQ(s.LinesStartingWith("IsLogin").back(), "IsLogin false");
}

// Both trace lines are expected before the result line of each SetLoginCallback, whether it
// installs a function or clears it with null.
TEST(SessionTest, TraceLinesPrecedeEveryCallbackStore) {
    const SessionResult s =
        RunSession("", {Step("Initial", "a"), "SetLoginCallback:record", "SetLoginCallback:null"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const std::vector<std::string> expected{"Initial",
                                            "GetLoginCallback",
                                            "SetLoginResultCallback",
                                            "SetLoginCallback true",
                                            "GetLoginCallback",
                                            "SetLoginResultCallback",
                                            "SetLoginCallback true"};
    std::vector<std::string> seen;
    for (const std::string& line : s.lines)
        seen.push_back(line.rfind("Initial", 0) == 0 ? "Initial" : line);
    EXPECT_EQ(seen, expected);
}

// ---- start-up ----

TEST(StartupTest, PollsEveryTenMillisecondsUntilTheAgentIsUp) {
    const SessionResult s = RunSession(R"({"startup_ms": 300})", {Step("Initial", "a")});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // The log holds one entry for each question to the agent, so the waiting pattern can be worked
    // out from the count and the time the driver measured.
    const std::size_t questions = s.CallsOf("IsStartingUp").size();
    const long elapsed = std::stol(FieldOf(s.lines.at(0), "elapsed_ms"));
    EXPECT_GE(elapsed, 300);
    // n questions mean n - 1 sleeps of at least 10 ms each, and a start-up of
    // 300 ms cannot be over after a handful of them.
    ASSERT_GE(questions, 2u);
    EXPECT_LE(10 * static_cast<long>(questions - 1), elapsed);
    // The lower bound is far below the 30 or so questions an idle machine would give, so a slow
    // machine with long sleeps still passes.
    EXPECT_GE(questions, 10u);
    // Every question comes before the service object is made.
    const auto ctor = std::find_if(s.calls.begin(), s.calls.end(), [](const LoggedCall& c) {
        return c.op == "CDorvMemberWebService";
    });
    // If the constructor call were missing, the count below would run over an empty range and give
    // 0, so its presence is asserted first.
    ASSERT_NE(ctor, s.calls.end());
    EXPECT_EQ(std::count_if(ctor, s.calls.end(),
                            [](const LoggedCall& c) { return c.op == "IsStartingUp"; }),
              0);
}

struct ConvertedText {
    const char* name;
    std::string hostBytes;
    const char* loggedText; // as the call log renders it
};

class ConstructorTextTest : public ::testing::TestWithParam<ConvertedText> {};

TEST_P(ConstructorTextTest, ReceivesTheConvertedTextAndFixedValues) {
    const SessionResult s = RunSession("", {Step("Initial", GetParam().hostBytes)});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(ServiceCalls(s),
              std::vector<std::string>{"CDorvMemberWebService[" +
                                       std::string(GetParam().loggedText) + ",false,10000,0]"});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConstructorTextTest,
    ::testing::Values(ConvertedText{"Empty", "", R"("")"},
                      ConvertedText{"TwoByte", "\xC3\xA9", R"("\u00e9")"},
                      ConvertedText{"BeyondBmp", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
                      ConvertedText{"OverLong", "\xC1\x81", R"("A")"},
                      ConvertedText{"ByteOrderMarkKept", "\xEF\xBB\xBFx", R"("\ufeffx")"}),
    [](const auto& info) { return std::string(info.param.name); });

class InvalidInitialTest : public ::testing::TestWithParam<std::string> {};

// The parameter is already in the driver's form, hex or the word null, so it is appended directly.
// Step would encode it a second time.
TEST_P(InvalidInitialTest, StartsNothingAndALaterValidCallStillWorks) {
    const SessionResult s = RunSession(
        "", {"Initial:" + GetParam(), "GetMemberInfo", Step("Initial", "ok"), "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // The line goes on with the elapsed time, so only its first 13 characters, the length of
    // "Initial false", are compared. The successful line below needs 12.
    EXPECT_EQ(s.lines.at(0).substr(0, 13), "Initial false");
    // A refused Initial leaves the library as if it had never been called, so GetMemberInfo still
    // gives the general error and not NoLogin.
    EXPECT_EQ(FieldOf(s.lines.at(1), "hex"), kGeneralErrorHex);
    EXPECT_EQ(s.lines.at(2).substr(0, 12), "Initial true");
    // The single start belongs to the valid call, which shows that the text is checked before the
    // agent is started.
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);
    EXPECT_EQ(ServiceCalls(s),
              (std::vector<std::string>{R"(CDorvMemberWebService["ok",false,10000,0])",
                                        "IsMemberLogIn[]"}));
}

// The refused texts as the driver takes them, and a null pointer.
std::vector<std::string> InvalidArguments() {
    // The list is built from the shared table of refused texts, so an entry added there is tested
    // here as well.
    std::vector<std::string> arguments;
    for (const test_support::RefusedUtf8& refused : test_support::kRefusedUtf8)
        arguments.push_back(PlainHex(refused.bytes));
    arguments.push_back("null");
    return arguments;
}

// The parameter serves as the test's name. Hex digits and the word null are allowed in names, but
// the table must hold no empty or repeated text.
INSTANTIATE_TEST_SUITE_P(Arguments, InvalidInitialTest, ::testing::ValuesIn(InvalidArguments()),
                         [](const auto& info) { return info.param; });

TEST(StartupTest, SecondInitialReturnsTrueAndStartsNothing) {
    const SessionResult s = RunSession("", {Step("Initial", "first"), Step("Initial", "second")});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(s.LinesStartingWith("Initial true").size(), 2u);
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);
    // The log holds only the first name: the second call succeeds without passing its text on.
    EXPECT_EQ(ServiceCalls(s),
              std::vector<std::string>{R"(CDorvMemberWebService["first",false,10000,0])"});
}

TEST(StartupTest, FailedConstructionIsRetriedOnTheRunningAgent) {
    // The number after an operation is how many of its calls succeed before it raises, so 0 makes
    // every construction fail, including the second attempt.
    const SessionResult s = RunSession(R"({"throws": {"CDorvMemberWebService": 0}})",
                                       {Step("Initial", "a"), Step("Initial", "b"), "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(s.LinesStartingWith("Initial false").size(), 2u);
    // One start but two constructions: the agent started by the first Initial is kept, and only
    // the failed part is tried again.
    EXPECT_EQ(s.CallsOf("Start").size(), 1u);
    EXPECT_EQ(s.CallsOf("CDorvMemberWebService").size(), 2u);
    // After two failures there is still no service object, so IsLogin gives its failure result.
    EXPECT_EQ(s.LinesStartingWith("IsLogin").at(0), "IsLogin false");
}

// ---- calls outside the calling order ----

struct EarlyCall {
    const char* step;
    const char* expectedLine; // for boolean results
    std::string expectedHex;  // for text results
};

class BeforeInitialTest : public ::testing::TestWithParam<EarlyCall> {};

TEST_P(BeforeInitialTest, GivesTheFailureResultWithoutTouchingTheService) {
    const SessionResult s = RunSession("", {GetParam().step});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // The whole log must be empty, so not even the agent has been started.
    EXPECT_TRUE(s.calls.empty());
    // The result is the last line and not the first, because SetLoginCallback writes its trace
    // lines ahead of it.
    const std::string& last = s.lines.back();
    if (GetParam().expectedLine != nullptr)
        EXPECT_EQ(last, GetParam().expectedLine);
    else
        EXPECT_EQ(FieldOf(last, "hex"), GetParam().expectedHex);
}

INSTANTIATE_TEST_SUITE_P(Exports, BeforeInitialTest,
                         ::testing::Values(EarlyCall{"GetUserMemberID", nullptr, ""},
                                           EarlyCall{"GetMachineId", nullptr, ""},
                                           EarlyCall{"GetMemberInfo", nullptr, kGeneralErrorHex},
                                           EarlyCall{"IsLogin", "IsLogin false", ""},
                                           EarlyCall{"SetLoginCallback:record",
                                                     "SetLoginCallback false", ""},
                                           EarlyCall{"LoginPolling:41", "LoginPolling false", ""}),
                         [](const auto& info) {
                             // A colon is not allowed in a test name, so the argument is cut off:
                             // "LoginPolling:41" becomes LoginPolling. Each export may therefore
                             // appear only once in the list.
                             const std::string step = info.param.step;
                             return step.substr(0, step.find(':'));
                         });

// The parameterised tests run under the name Exports/BeforeInitialTest, so this plain test can use
// the bare name without mixing two fixture classes in one suite.
TEST(BeforeInitialTest, SetLoginCallbackStillWritesItsTwoLines) {
    const SessionResult s = RunSession("", {"SetLoginCallback:null"});
    EXPECT_EQ(s.lines, (std::vector<std::string>{"GetLoginCallback", "SetLoginResultCallback",
                                                 "SetLoginCallback false"}));
}

// These exports work without a service object. Two of them reach the service's static operations,
// while the cipher and the proxy flag leave no entry in its log.
TEST(BeforeInitialTest, StaticOperationsNeedNoInitial) {
    const SessionResult s =
        RunSession(R"({"internet": false, "logout_result": true})",
                   {"MemberLogout", "CheckInternetConnection", Step("EncryptStringRC4", "x"),
                    "SetUsingExternalProxyDialog:1"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(s.lines.at(0), "MemberLogout true");
    EXPECT_EQ(s.lines.at(1), "CheckInternetConnection false");
    EXPECT_EQ(TextResult(s, "EncryptStringRC4").size(), 2u);
    EXPECT_EQ(s.lines.at(3), "SetUsingExternalProxyDialog true flag:1");
    EXPECT_EQ(ServiceCalls(s), (std::vector<std::string>{
                                   "MemberLogOut[]", "CheckInternetConnection[10000,false,true]"}));
    // Using the static operations must not start the agent as a side effect.
    EXPECT_TRUE(s.CallsOf("Start").empty());
}

// ---- errors raised by the service ----

struct ServiceError {
    const char* op;       // the operation that raises
    const char* scenario; // extra scenario keys
    std::vector<std::string> steps;
    const char* failedLine; // boolean exports: the line of the failing call
};

class ServiceErrorTest : public ::testing::TestWithParam<ServiceError> {};

TEST_P(ServiceErrorTest, BecomesTheFailureResultAndKeepsTheLastText) {
    const ServiceError& c = GetParam();
    // For GetMemberLoginInfo this gives {"throws": {"GetMemberLoginInfo": 1}, "logged_in": true}.
    // The extra key is needed there because a member who is not logged in gets the NoLogin
    // document before that operation is reached.
    const std::string scenario =
        std::string(R"({"throws": {")") + c.op + R"(": 1})" + c.scenario + "}";
    std::vector<std::string> steps{Step("Initial", "a")};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    const SessionResult s = RunSession(scenario, steps);
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // Two calls mean that the first succeeded, the second raised, and the failing one was not
    // tried again.
    EXPECT_EQ(s.CallsOf(c.op).size(), 2u);
    if (c.failedLine != nullptr) {
        EXPECT_EQ(s.lines.back(), c.failedLine);
        return;
    }
    // Text exports: the second call fails; the pointer of the first still
    // reads its text and the failure result is not that buffer.
    const std::string& first = s.lines.at(s.lines.size() - 2);
    const std::string& failed = s.lines.back();
    // If the first call had failed as well, both texts would be equal and the checks that follow
    // would prove nothing.
    EXPECT_NE(FieldOf(first, "hex"), FieldOf(failed, "hex"));
    // A step ending in an exclamation mark also prints kept, the text read through the earlier
    // pointer after the new call. A failure must therefore leave the earlier buffer untouched.
    EXPECT_EQ(FieldOf(failed, "kept"), FieldOf(first, "hex"));
    EXPECT_NE(FieldOf(failed, "ptr"), FieldOf(first, "ptr"));
    // The failure result depends on the export: GetMemberInfo gives a document with the general
    // error, while the other text exports give an empty text.
    const bool isDocument = failed.rfind("GetMemberInfo", 0) == 0;
    EXPECT_EQ(FieldOf(failed, "hex"), isDocument ? kGeneralErrorHex : "");
}

// Each operation that can raise appears once, since its name is also the test's name. The poll
// delay of 5000 ms keeps the first poll's report well away from the second LoginPolling call.
INSTANTIATE_TEST_SUITE_P(
    Operations, ServiceErrorTest,
    ::testing::Values(
        ServiceError{"GetMemberIDByToken", "", {"GetUserMemberID", "GetUserMemberID!"}, nullptr},
        ServiceError{"GetMachineID", "", {"GetMachineId", "GetMachineId!"}, nullptr},
        ServiceError{"GetMemberLoginInfo",
                     R"(, "logged_in": true)",
                     {"GetMemberInfo", "GetMemberInfo!"},
                     nullptr},
        ServiceError{"IsMemberLogIn", "", {"IsLogin", "IsLogin"}, "IsLogin false"},
        ServiceError{"MemberLogOut", "", {"MemberLogout", "MemberLogout"}, "MemberLogout false"},
        ServiceError{"CheckInternetConnection",
                     "",
                     {"CheckInternetConnection", "CheckInternetConnection"},
                     "CheckInternetConnection false"},
        ServiceError{"MemberLogInPollingAsync",
                     R"(, "login_poll_ms": 5000)",
                     {"LoginPolling:41", "LoginPolling:41"},
                     "LoginPolling false"}),
    [](const auto& info) { return std::string(info.param.op); });

// ---- login and identity ----

TEST(LoginTest, RefusedPollReportsItsResultAndLeavesTheMemberLoggedOut) {
    // LoginPolling with nothing after the colon passes an empty text, which is valid and starts a
    // poll, unlike the refused texts further down.
    const SessionResult s = RunSession(R"({"login_poll_result": -3, "login_poll_ms": 20})",
                                       {Step("Initial", "a"), "SetLoginCallback:record",
                                        "LoginPolling:", "WaitCallback", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // The callback receives the service's code unchanged, negative values included, and the member
    // is not logged in at that moment.
    EXPECT_EQ(s.LinesStartingWith("callback"),
              std::vector<std::string>{"callback -3 islogin:false"});
    EXPECT_EQ(s.lines.back(), "IsLogin false");
    EXPECT_EQ(s.CallsOf("MemberLogInPollingAsync").at(0).op +
                  RenderJson(s.CallsOf("MemberLogInPollingAsync").at(0).args),
              R"(MemberLogInPollingAsync["",200000,3000,false])");
}

TEST(LoginTest, NullCallbackIsNeverCalled) {
    // The wait of 300 ms is much longer than the poll's 20 ms, so a report that still reached the
    // replaced callback would have been printed.
    const SessionResult s =
        RunSession(R"({"login_poll_ms": 20})",
                   {Step("Initial", "a"), "SetLoginCallback:record", "SetLoginCallback:null",
                    "LoginPolling:41", "Sleep:300", "IsLogin"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_TRUE(s.LinesStartingWith("callback").empty());
    EXPECT_EQ(s.lines.back(), "IsLogin true"); // the poll itself still ran
}

// C0 begins a two-byte form that has no second byte. Like the null pointer, it is refused before
// the service is asked.
TEST(LoginTest, InvalidLoginTextStartsNoPoll) {
    const SessionResult s =
        RunSession("", {Step("Initial", "a"), "LoginPolling:C0", "LoginPolling:null"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(s.LinesStartingWith("LoginPolling false").size(), 2u);
    // False alone could also come from the service, so the log has to show that no poll was
    // requested.
    EXPECT_TRUE(s.CallsOf("MemberLogInPollingAsync").empty());
}

TEST(IdentityTest, TextsArriveAsUtf8InBuffersOfTheirOwn) {
    // The steps run every text export once before Peek, so an export that shared a buffer with
    // another would have overwritten it by then. The empty machine_id is a successful result that
    // happens to be empty.
    const SessionResult s =
        RunSession(R"({"member_id": "id-\u00e9", "machine_id": "", "logged_in": true})",
                   {Step("Initial", "a"), "GetUserMemberID", "GetMachineId", "GetMemberInfo",
                    Step("EncryptStringRC4", "q"), "Peek", "GetUserMemberID"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(TextResult(s, "GetUserMemberID"), "id-\xC3\xA9");
    EXPECT_EQ(TextResult(s, "GetMachineId"), "");
    // After the other exports ran, each export's latest pointer still reads its text.
    const auto peeks = s.LinesStartingWith("Peek");
    // Peek reads the latest pointer of each export again without calling the export, so its one
    // line shows what the buffers hold now.
    ASSERT_EQ(peeks.size(), 1u);
    EXPECT_EQ(FieldOf(peeks[0], "GetUserMemberID"), PlainHex("id-\xC3\xA9"));
    EXPECT_EQ(FieldOf(peeks[0], "GetMachineId"), "");
    EXPECT_EQ(FieldOf(peeks[0], "GetMemberInfo").substr(0, 4), "7B0A"); // "{\n"
    EXPECT_EQ(TextResult(s, "GetUserMemberID", 1), "id-\xC3\xA9");
}

TEST(NetworkTest, ProxyDialogFlagFollowsEachCall) {
    // The third call switches the flag on again after it was off, which a flag that could be set
    // only once would fail. No Initial is needed.
    const SessionResult s =
        RunSession("", {"SetUsingExternalProxyDialog:1", "SetUsingExternalProxyDialog:0",
                        "SetUsingExternalProxyDialog:1"});
    EXPECT_EQ(s.lines, (std::vector<std::string>{"SetUsingExternalProxyDialog true flag:1",
                                                 "SetUsingExternalProxyDialog true flag:0",
                                                 "SetUsingExternalProxyDialog true flag:1"}));
}

// ---- the member information document through the service ----

struct DocumentCase {
    int result;
    const char* status;
};

class DocumentStatusTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentStatusTest, ResultCodeGivesItsStatusDocument) {
    // The member has to count as logged in, or GetMemberInfo would answer NoLogin without asking
    // for the code under test. The case of -2 would then pass for the wrong reason.
    const SessionResult s = RunSession(R"({"logged_in": true, "login_info_result": )" +
                                           std::to_string(GetParam().result) + "}",
                                       {Step("Initial", "a"), "GetMemberInfo"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // The document is compared byte for byte: a failure status carries no other member, so code 6
    // gives exactly the brace, the line "Status":"TokenExpire" and the closing brace.
    EXPECT_EQ(TextResult(s, "GetMemberInfo"),
              std::string("{\n\"Status\":\"") + GetParam().status + "\"\n}");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DocumentStatusTest,
    ::testing::Values(DocumentCase{-8, "ConnectionTimeout"}, DocumentCase{-2, "NoLogin"},
                      DocumentCase{0, "GeneralError"}, DocumentCase{5, "GeneralError"},
                      DocumentCase{6, "TokenExpire"}, DocumentCase{99, "GeneralError"}),
    [](const auto& info) {
        // A minus sign is not allowed in a test name, so -8 becomes Minus8 and 99 stays 99.
        const int code = info.param.result;
        return (code < 0 ? "Minus" : "") + std::to_string(code < 0 ? -code : code);
    });

TEST(DocumentTest, ProfileTextsAreEscapedIntoValidJson) {
    // Quotation mark, reverse solidus, controls, a lone surrogate, U+00E9 and
    // a character beyond U+FFFF, straight from the service.
    const SessionResult s = RunSession(
        R"({"logged_in": true, "login_info": ["tok", "a\"b\\c", "line\nnext\u0001", "\ud800x",
            "\u00e9", "https://example.com/a.png", "\ud83d\ude00"]})",
        {Step("Initial", "a"), "GetMemberInfo", "MemberLogout", "GetMemberInfo"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    // Parsing the result is itself a check: an unescaped quotation mark or control character would
    // make the document invalid JSON.
    const dorv_json::Value document = dorv_json::Parse(TextResult(s, "GetMemberInfo", 0));
    const dorv_json::Value& info = Member(document, u"MemberInfo");
    // The profile is matched by position: the second string of login_info is the e-mail address,
    // the third to fifth are the names, and the seventh is the registration date.
    EXPECT_EQ(Member(info, u"Email").string, u"a\"b\\c");
    EXPECT_EQ(Member(info, u"NickName").string, u"line\nnext\u0001");
    EXPECT_EQ(Member(info, u"FirstName").string, std::u16string(u"\xD800x", 2));
    EXPECT_EQ(Member(info, u"LastName").string, u"\u00e9");
    EXPECT_EQ(Member(info, u"RegisterDate").string, u"\U0001F600");
    // After logout the whole document is replaced.
    EXPECT_EQ(TextResult(s, "GetMemberInfo", 1), FromHex(kNoLoginHex));
}

TEST(CipherExportTest, InvalidTextKeepsThePreviousResult) {
    const SessionResult s =
        RunSession("", {Step("EncryptStringRC4", "abc"), "EncryptStringRC4!:80",
                        "EncryptStringRC4!:null", "EncryptStringRC4:", "EncryptStringRC4:41"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const auto lines = s.LinesStartingWith("EncryptStringRC4");
    const std::string abc = FieldOf(lines.at(0), "hex");
    EXPECT_EQ(abc.size(), 12u);
    for (std::size_t failed : {1, 2}) {
        EXPECT_EQ(FieldOf(lines.at(failed), "hex"), "");
        EXPECT_EQ(FieldOf(lines.at(failed), "kept"), abc);
        EXPECT_NE(FieldOf(lines.at(failed), "ptr"), FieldOf(lines.at(0), "ptr"));
    }
    // An empty text is a result of its own: it replaces the buffer, and it is
    // not the failure constant.
    EXPECT_EQ(FieldOf(lines.at(3), "hex"), "");
    // Both texts are empty and only the address tells them apart: a valid empty input writes to
    // the export's buffer, while a refused one returns the constant.
    EXPECT_NE(FieldOf(lines.at(3), "ptr"), FieldOf(lines.at(1), "ptr"));
    EXPECT_EQ(FieldOf(lines.at(4), "hex").size(), 4u);
}

// ---- the stand-in's scenario file ----

struct BadScenario {
    const char* name;
    const char* text;
    const char* cause; // the end of the one line on standard error
};

class BadScenarioTest : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioTest, EndsTheProcessWithOneLineNamingTheFile) {
    // Two steps are given although neither should finish: the first call already ends the process,
    // so no result line may appear.
    const SessionResult s = RunSession(GetParam().text, {Step("Initial", "a"), "IsLogin"});
    EXPECT_EQ(s.exitStatus, 2);
    EXPECT_TRUE(s.lines.empty()); // refused before the first call returned
    ASSERT_FALSE(s.errors.empty());
    EXPECT_EQ(std::count(s.errors.begin(), s.errors.end(), '\n'), 1) << s.errors;
    // The message must carry the path, so that whoever reads it knows which file to correct.
    EXPECT_NE(s.errors.find("scenario file " + s.scenarioPath + ": "), std::string::npos)
        << s.errors;
    const std::string cause = GetParam().cause;
    // The tail is one character longer than the cause, for the newline. Comparing the end means
    // that nothing may follow the cause, and what precedes it is covered by the search for the
    // path.
    EXPECT_EQ(s.errors.substr(s.errors.size() - cause.size() - 1), cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadScenarioTest,
    ::testing::Values(
        BadScenario{"NotJson", "{\"startup_ms\": 5,}", ""},
        BadScenario{"UnknownKey", R"({"startup_msec": 5})", R"(unknown key "startup_msec")"},
        BadScenario{"WrongType", R"({"logged_in": 1})", R"("logged_in" must be true or false)"},
        BadScenario{"ShortProfile", R"({"login_info": ["a", "b"]})",
                    R"("login_info" must be an array of 7 strings)"},
        BadScenario{"UnknownOperation", R"({"throws": {"Fly": 0}})",
                    R"("throws": unknown operation "Fly")"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
