// Texts in both directions, where the units of the service and the bytes of a
// host do not map one to one: a zero unit and lone surrogates.
#include "SessionHarness.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using test_support::FromHex;
using test_support::PlainHex;

std::string TextResult(const SessionResult& session, const std::string& name) {
    const auto lines = session.LinesStartingWith(name + " ");
    return lines.empty() ? "<missing>" : FromHex(FieldOf(lines[0], "hex"));
}

struct ServiceText {
    const char* name;
    const char* json;     // the text as a JSON string of the scenario
    std::string hostSees; // what a host reads up to the first zero byte
};

void PrintTo(const ServiceText& text, std::ostream* out) {
    *out << text.name;
}

class IdentifierTextTest : public ::testing::TestWithParam<ServiceText> {};

// A lone surrogate leaves as its own three bytes; a zero unit ends the text.
TEST_P(IdentifierTextTest, ReachesTheHostAsItsUnitsEncodedOneByOne) {
    const std::string text = GetParam().json;
    const SessionResult s =
        RunSession(R"({"member_id": ")" + text + R"(", "machine_id": ")" + text + R"("})",
                   {"Initial:61", "GetUserMemberID", "GetMachineId"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    EXPECT_EQ(PlainHex(TextResult(s, "GetUserMemberID")), PlainHex(GetParam().hostSees));
    EXPECT_EQ(PlainHex(TextResult(s, "GetMachineId")), PlainHex(GetParam().hostSees));
}

INSTANTIATE_TEST_SUITE_P(
    Units, IdentifierTextTest,
    ::testing::Values(ServiceText{"LoneHighSurrogate", R"(\ud800x)", "\xED\xA0\x80x"},
                      ServiceText{"LoneLowSurrogateLast", R"(a\udfff)", "a\xED\xBF\xBF"},
                      ServiceText{"LowBeforeHigh", R"(\ude00\ud83d)", "\xED\xB8\x80\xED\xA0\xBD"},
                      ServiceText{"ZeroEndsTheText", R"(ab\u0000cd)", "ab"},
                      ServiceText{"ZeroFirst", R"(\u0000cd)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The document escapes what the identifiers cannot carry, so it stays whole.
TEST(DocumentTextTest, ZeroUnitInAProfileTextIsEscaped) {
    const SessionResult s = RunSession(
        R"({"logged_in": true, "login_info": ["t", "a\u0000b", "n", "f", "l", "u", "d"]})",
        {"Initial:61", "GetMemberInfo"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const std::string document = TextResult(s, "GetMemberInfo");
    EXPECT_NE(document.find(R"("a\u0000b")"), std::string::npos) << document;
    const dorv_json::Value info = Member(dorv_json::Parse(document), u"MemberInfo");
    EXPECT_EQ(Member(info, u"Email").string, std::u16string(u"a\0b", 3));
}

struct HostText {
    const char* name;
    const char* utf8; // strict UTF-8, as a host writes it
};

void PrintTo(const HostText& text, std::ostream* out) {
    *out << text.name;
}

class HostTextTest : public ::testing::TestWithParam<HostText> {};

// Well-formed text reaches the service as the units a strict decoder gives,
// the characters that JSON escapes and the call log writes escaped included.
TEST_P(HostTextTest, ReachesTheServiceAsItsUtf16Units) {
    const std::optional<std::u16string> units = test_support::Utf16Of(GetParam().utf8);
    ASSERT_TRUE(units.has_value()) << "not strict UTF-8";
    const SessionResult s = RunSession("", {"Initial:" + PlainHex(GetParam().utf8)});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const std::vector<LoggedCall> constructed = s.CallsOf("CDorvMemberWebService");
    ASSERT_EQ(constructed.size(), 1u);
    ASSERT_FALSE(constructed[0].args.array.empty());
    EXPECT_EQ(constructed[0].args.array[0].string, *units);
}

INSTANTIATE_TEST_SUITE_P(Texts, HostTextTest,
                         ::testing::Values(HostText{"QuoteAndBackslash", "say \"a\\b\" \\"},
                                           HostText{"Controls", "tab\tline\nend\x01\x7F"},
                                           HostText{"TwoAndThreeBytes",
                                                    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
                                           HostText{"BeyondBmp", "\\\xF0\x9F\x98\x80\""},
                                           HostText{"LargestValue", "\xF4\x8F\xBF\xBF"}),
                         [](const auto& info) { return std::string(info.param.name); });

// C0 80, the over-long zero that modified UTF-8 writes, is a zero unit in a
// text for the service.
TEST(ServiceTextTest, OverLongZeroInInitialReachesTheServiceAsAZeroUnit) {
    const SessionResult s = RunSession("", {"Initial:61C08062"});
    ASSERT_EQ(s.exitStatus, 0) << s.errors;
    const std::vector<LoggedCall> constructed = s.CallsOf("CDorvMemberWebService");
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(RenderJson(constructed[0].args), R"(["a\u0000b",false,10000,0])");
}

} // namespace
