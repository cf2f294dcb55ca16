// The member information document: the status word for every result code, the
// exact bytes of the success document, where each profile text goes, and the
// escaping that keeps any text a valid JSON string (checked with the strict
// reader over the UTF-8 the library hands out).
#include "account/MemberInfoJson.h"
#include "account/JsonEscape.h"
#include "frame/Utf8Converter.h"

#include "TestSupport.h"
#include "json/JsonReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

using test_support::ByteDump;
using test_support::UnitDump;
using test_support::Units;

std::string Encode(const DorvWideString& units) {
    return WideToUtf8(units.data(), units.data() + units.size());
}

// The one member of `object` named `key`, or null when there is none or more
// than one.
const dorv_json::Value* Member(const dorv_json::Value& object, const std::u16string& key) {
    const dorv_json::Value* found = nullptr;
    for (const auto& member : object.object) {
        if (member.first != key)
            continue;
        if (found != nullptr)
            return nullptr;
        found = &member.second;
    }
    return found;
}

// Parses the UTF-8 of `document` with the strict reader, failing the test with
// the reader's message when it refuses.
dorv_json::Value ParseStrictly(const DorvWideString& document) {
    try {
        return dorv_json::Parse(Encode(document));
    } catch (const dorv_json::ParseError& error) {
        ADD_FAILURE() << "the strict reader refuses the document: " << error.what();
        return dorv_json::Value();
    }
}

// A record with every text set, so a document that should hold none of them
// shows it if one leaks in.
_CMemberLoginInfo FilledRecord() {
    _CMemberLoginInfo info;
    info.strMemberToken = WIDE("token-0123456789");
    info.strEmail = WIDE("member@example.test");
    info.strNickName = WIDE("Nick");
    info.strFirstName = WIDE("First");
    info.strLastName = WIDE("Last");
    info.strAvatarImageUrl = WIDE("https://example.test/avatar.png");
    info.strRegisterDate = WIDE("2020-02-29");
    return info;
}

std::string StatusDocument(const std::string& word) {
    return "{\n\"Status\":\"" + word + "\"\n}";
}

// The success document with these six texts already escaped.
std::string SuccessDocument(const std::string& email, const std::string& nick,
                            const std::string& first, const std::string& last,
                            const std::string& avatar, const std::string& date) {
    return "{\n\"Status\":\"Success\",\n\"MemberInfo\":{\n\"Email\": \"" + email +
           "\",\n\"NickName\": \"" + nick + "\",\n\"FirstName\": \"" + first +
           "\",\n\"LastName\": \"" + last + "\",\n\"AvatarImageUrl\": \"" + avatar +
           "\",\n\"RegisterDate\": \"" + date + "\"\n}\n}";
}

std::string ResultName(std::int32_t result) {
    if (result == std::numeric_limits<std::int32_t>::min())
        return "Int32Min";
    if (result == std::numeric_limits<std::int32_t>::max())
        return "Int32Max";
    return (result < 0 ? "Minus" : "Plus") + std::to_string(result < 0 ? -result : result);
}

struct StatusCase {
    std::int32_t result;
    const char* word;
    std::size_t documentBytes;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << "result " << c.result;
}

class StatusDocumentTest : public ::testing::TestWithParam<StatusCase> {};

// Logged in, a result other than success gives its status word alone, and
// none of the record's texts.
TEST_P(StatusDocumentTest, LoggedInGivesTheStatusWordOfTheResult) {
    const StatusCase& c = GetParam();
    const std::string document = Encode(RenderMemberInfoDocument(true, c.result, FilledRecord()));
    EXPECT_EQ(document, StatusDocument(c.word));
    EXPECT_EQ(document.size(), c.documentBytes);
    EXPECT_STREQ(StatusWordForResult(c.result), c.word);

    const dorv_json::Value parsed = ParseStrictly(RenderMemberInfoDocument(true, c.result, {}));
    ASSERT_EQ(parsed.kind, dorv_json::Kind::Object);
    ASSERT_EQ(parsed.object.size(), 1u);
    const dorv_json::Value* status = Member(parsed, u"Status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(dorv_json::ToUtf8(status->string), c.word);
}

const StatusCase kStatusCases[] = {
    {std::numeric_limits<std::int32_t>::min(), "GeneralError", 27},
    {-10, "GeneralError", 27},
    {-9, "GeneralError", 27},
    {-8, "ConnectionTimeout", 32},
    {-7, "NoInternet", 25},
    {-6, "GeneralError", 27},
    {-5, "GeneralError", 27},
    {-4, "GeneralError", 27},
    {-3, "NotAuth", 22},
    {-2, "NoLogin", 22},
    {-1, "GeneralError", 27},
    {0, "GeneralError", 27},
    {1, "GeneralError", 27},
    // 2 is success: a document of its own (MemberInfoDocumentTest).
    {3, "DB_Fail", 22},
    {4, "GeneralError", 27},
    {5, "GeneralError", 27},
    {6, "TokenExpire", 26},
    {7, "NotAuth", 22},
    {8, "GeneralError", 27},
    {9, "GeneralError", 27},
    {10, "GeneralError", 27},
    {std::numeric_limits<std::int32_t>::max(), "GeneralError", 27},
};

INSTANTIATE_TEST_SUITE_P(ResultCodes, StatusDocumentTest, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             return ResultName(info.param.result);
                         });

class NoLoginDocumentTest : public ::testing::TestWithParam<std::int32_t> {};

// Not logged in, the result does not matter, success included: always NoLogin.
TEST_P(NoLoginDocumentTest, NotLoggedInIsNoLoginWhateverTheResult) {
    const std::string document =
        Encode(RenderMemberInfoDocument(false, GetParam(), FilledRecord()));
    EXPECT_EQ(document, "{\n\"Status\":\"NoLogin\"\n}");
    EXPECT_EQ(document.size(), 22u);
}

INSTANTIATE_TEST_SUITE_P(ResultCodes, NoLoginDocumentTest,
                         ::testing::Values(std::numeric_limits<std::int32_t>::min(), -10, -9, -8,
                                           -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                           10, std::numeric_limits<std::int32_t>::max()),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return ResultName(info.param);
                         });

TEST(MemberInfoDocumentTest, EmptySuccessIsExactly143Bytes) {
    const std::string document =
        Encode(RenderMemberInfoDocument(true, eWSResult_Success, _CMemberLoginInfo{}));
    EXPECT_EQ(document, "{\n\"Status\":\"Success\",\n\"MemberInfo\":{\n\"Email\": \"\",\n"
                        "\"NickName\": \"\",\n\"FirstName\": \"\",\n\"LastName\": \"\",\n"
                        "\"AvatarImageUrl\": \"\",\n\"RegisterDate\": \"\"\n}\n}");
    EXPECT_EQ(document.size(), 143u);
    EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 10);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(document.back(), '}');
}

TEST(MemberInfoDocumentTest, EachTextGoesToItsOwnField) {
    const std::string document =
        Encode(RenderMemberInfoDocument(true, eWSResult_Success, FilledRecord()));
    EXPECT_EQ(document, SuccessDocument("member@example.test", "Nick", "First", "Last",
                                        "https://example.test/avatar.png", "2020-02-29"));
}

// The token is the first text of the record and is never written.
TEST(MemberInfoDocumentTest, TokenNeverAppears) {
    _CMemberLoginInfo a = FilledRecord();
    _CMemberLoginInfo b = FilledRecord();
    a.strMemberToken = WIDE("SECRET-TOKEN-AAAA");
    b.strMemberToken = WIDE("another \"token\"\n");
    const DorvWideString documentA = RenderMemberInfoDocument(true, eWSResult_Success, a);
    EXPECT_EQ(documentA, RenderMemberInfoDocument(true, eWSResult_Success, b));
    EXPECT_EQ(Encode(documentA).find("SECRET"), std::string::npos);
}

TEST(MemberInfoDocumentTest, NonAsciiTextIsWrittenAsUtf8) {
    _CMemberLoginInfo info;
    info.strNickName = Units({0x52, 0xE9, 0x6E, 0xE9, 0x65}); // "Renee" with two e acute
    const std::string document = Encode(RenderMemberInfoDocument(true, eWSResult_Success, info));
    EXPECT_EQ(document, SuccessDocument("",
                                        "R\xC3\xA9n\xC3\xA9"
                                        "e",
                                        "", "", "", ""));
    EXPECT_EQ(document.find("\\u00e9"), std::string::npos);
}

// Escaping of one text, and what the strict reader makes of the document that
// holds it.
struct EscapeCase {
    const char* name;
    DorvWideString text;
    DorvWideString escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name << " (" << UnitDump(c.text) << ")";
}

// A record with `text` in each of the six profile fields.
_CMemberLoginInfo RecordWithEveryText(const DorvWideString& text) {
    _CMemberLoginInfo info;
    info.strEmail = text;
    info.strNickName = text;
    info.strFirstName = text;
    info.strLastName = text;
    info.strAvatarImageUrl = text;
    info.strRegisterDate = text;
    return info;
}

class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Appends to what is already there, exactly the escaped form.
TEST_P(JsonEscapeTest, AppendsTheEscapedForm) {
    DorvWideString out = WIDE("kept:");
    AppendJsonEscaped(out, GetParam().text);
    EXPECT_EQ(UnitDump(out), UnitDump(WIDE("kept:") + GetParam().escaped));
}

// In every profile field, the document is byte for byte the template around
// the escaped text.
TEST_P(JsonEscapeTest, DocumentHoldsTheEscapedFormInEveryField) {
    const DorvWideString& text = GetParam().text;
    const _CMemberLoginInfo info = RecordWithEveryText(text);
    const std::string escaped = Encode(GetParam().escaped);
    EXPECT_EQ(Encode(RenderMemberInfoDocument(true, eWSResult_Success, info)),
              SuccessDocument(escaped, escaped, escaped, escaped, escaped, escaped));
}

// The strict reader takes the UTF-8 of the whole document and gives back, in
// every field, exactly the units that went in.
TEST_P(JsonEscapeTest, StrictReaderGivesBackTheOriginalUnits) {
    const DorvWideString& text = GetParam().text;
    const _CMemberLoginInfo info = RecordWithEveryText(text);
    const dorv_json::Value parsed =
        ParseStrictly(RenderMemberInfoDocument(true, eWSResult_Success, info));
    ASSERT_EQ(parsed.kind, dorv_json::Kind::Object);
    ASSERT_EQ(parsed.object.size(), 2u);
    const dorv_json::Value* status = Member(parsed, u"Status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->string, u"Success");
    const dorv_json::Value* memberInfo = Member(parsed, u"MemberInfo");
    ASSERT_NE(memberInfo, nullptr);
    ASSERT_EQ(memberInfo->kind, dorv_json::Kind::Object);
    const std::u16string fields[] = {u"Email",    u"NickName",       u"FirstName",
                                     u"LastName", u"AvatarImageUrl", u"RegisterDate"};
    ASSERT_EQ(memberInfo->object.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(dorv_json::ToUtf8(fields[i]));
        EXPECT_EQ(memberInfo->object[i].first, fields[i]);
        EXPECT_EQ(memberInfo->object[i].second.kind, dorv_json::Kind::String);
        EXPECT_EQ(UnitDump(memberInfo->object[i].second.string), UnitDump(text));
    }
}

const EscapeCase kEscapeCases[] = {
    {"Plain", WIDE("Plain text, 123 / ok? {[]}:'#"), WIDE("Plain text, 123 / ok? {[]}:'#")},
    {"Quote", WIDE("say \"hi\""), WIDE("say \\\"hi\\\"")},
    {"Backslash", WIDE("C:\\dir\\"), WIDE("C:\\\\dir\\\\")},
    {"Backspace", WIDE("\b"), WIDE("\\b")},
    {"FormFeed", WIDE("\f"), WIDE("\\f")},
    {"LineFeed", WIDE("a\nb"), WIDE("a\\nb")},
    {"CarriageReturn", WIDE("\r"), WIDE("\\r")},
    {"Tab", WIDE("\t"), WIDE("\\t")},
    {"Zero", Units({0x00}), WIDE("\\u0000")},
    {"Unit01", Units({0x01}), WIDE("\\u0001")},
    {"VerticalTab", Units({0x0B}), WIDE("\\u000b")},
    {"Escape", Units({0x1B}), WIDE("\\u001b")},
    {"Unit1F", Units({0x1F}), WIDE("\\u001f")},
    {"Space", WIDE(" "), WIDE(" ")},
    {"Delete", Units({0x7F}), Units({0x7F})},
    {"Solidus", WIDE("/"), WIDE("/")},
    {"EAcute", Units({0xE9}), Units({0xE9})},
    {"ByteOrderMark", Units({0xFEFF, 0x41}), Units({0xFEFF, 0x41})},
    {"UnitFFFF", Units({0xFFFF}), Units({0xFFFF})},
    {"LoneHighSurrogate", Units({0xD800}), WIDE("\\ud800")},
    {"LoneLastHighSurrogate", Units({0xDBFF}), WIDE("\\udbff")},
    {"LoneLowSurrogate", Units({0xDC00}), WIDE("\\udc00")},
    {"LoneLastLowSurrogate", Units({0xDFFF}), WIDE("\\udfff")},
    {"PairUnchanged", Units({0xD83D, 0xDE00}), Units({0xD83D, 0xDE00})},
    {"LowThenHigh", Units({0xDC00, 0xD800}), WIDE("\\udc00\\ud800")},
    {"HighAtTheEnd", Units({0x61, 0xDABC}), WIDE("a\\udabc")},
    {"HighBeforeLetter", Units({0xD800, 0x61}), WIDE("\\ud800a")},
    {"TwoHighsThenLow", Units({0xD800, 0xD83D, 0xDE00}), WIDE("\\ud800") + Units({0xD83D, 0xDE00})},
    {"PairThenLoneLow", Units({0xD83D, 0xDE00, 0xDE00}), Units({0xD83D, 0xDE00}) + WIDE("\\ude00")},
    {"Mixed", WIDE("\"\\\n\t") + Units({0x02, 0xE9, 0xDFFF}),
     WIDE("\\\"\\\\\\n\\t\\u0002") + Units({0xE9}) + WIDE("\\udfff")},
};

INSTANTIATE_TEST_SUITE_P(Texts, JsonEscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                             return std::string(info.param.name);
                         });

// Plain units are taken eight at a time: each unit that needs an escape, at
// every offset of texts around those blocks, and a field long enough that the
// document is measured instead of bounded.
TEST(JsonEscapeRunTest, EscapesAtEveryOffsetAndInLongFields) {
    std::vector<EscapeCase> cases;
    for (const EscapeCase& special : kEscapeCases) {
        if (special.text == special.escaped)
            continue;
        for (std::size_t before = 0; before <= 20; ++before) {
            const DorvWideString head(before, u'p');
            const DorvWideString tail(20 - before, u'q');
            cases.push_back(
                {special.name, head + special.text + tail, head + special.escaped + tail});
        }
    }
    DorvWideString longText;
    DorvWideString longEscaped;
    for (int i = 0; i < 800; ++i) {
        longText += WIDE("abcdefghij\"") + Units({0xD800});
        longEscaped += WIDE("abcdefghij\\\"\\ud800");
    }
    cases.push_back({"long field", longText, longEscaped});
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(UnitDump(c.text.substr(0, 40)));
        DorvWideString out = WIDE("kept:");
        AppendJsonEscaped(out, c.text);
        ASSERT_EQ(UnitDump(out), UnitDump(WIDE("kept:") + c.escaped));
        const std::string escaped = Encode(c.escaped);
        ASSERT_EQ(
            Encode(RenderMemberInfoDocument(true, eWSResult_Success, RecordWithEveryText(c.text))),
            SuccessDocument(escaped, escaped, escaped, escaped, escaped, escaped));
    }
}

} // namespace
