// The strict reader: what it accepts and the value it builds, and what it
// rejects, with the byte offset it names.
#include "json/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using dorv_json::Kind;
using dorv_json::Parse;
using dorv_json::ParseError;
using dorv_json::Value;

// ---- accepted strings ----

struct StringCase {
    std::string json;
    std::u16string units;
};

const StringCase kStrings[] = {
    {R"("")", u""},
    {R"("plain text")", u"plain text"},
    {R"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
    {R"("\u0041\u00e9\u00E9")", u"A\u00e9\u00e9"},
    {R"("\u0000")", std::u16string(1, u'\0')},
    // Lone surrogates as escapes stay single units.
    {R"("\ud800")", std::u16string(1, char16_t(0xD800))},
    {R"("x\udfffy")", std::u16string(u"x\xDFFFy", 3)},
    {R"("\ud83d\ude00")", u"\U0001F600"},
    // Raw UTF-8 of every length, and DEL, which needs no escape.
    {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", u"\u00e9\u20ac\U0001F600\x7F"},
    {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", u"\uFFFF\U0010FFFF"},
};

class StringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTest, GivesTheUnitsExactly) {
    const Value value = Parse(GetParam().json);
    ASSERT_EQ(value.kind, Kind::String);
    EXPECT_EQ(value.string, GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(Strings, StringTest, ::testing::ValuesIn(kStrings));

// ---- accepted numbers ----

struct NumberCase {
    std::string json;
    double number;
    bool isInteger;
    long long integer;
};

const double kInf = INFINITY;

const NumberCase kNumbers[] = {
    {"0", 0, true, 0},
    {"-0", 0, true, 0},
    {"2147483648", 2147483648.0, true, 2147483648LL},
    {"-9223372036854775808", -9223372036854775808.0, true, -9223372036854775807LL - 1},
    // Beyond long long: still a number, no longer an integer.
    {"9223372036854775808", 9223372036854775808.0, false, 0},
    {"1.0", 1, false, 0},
    {"1E2", 100, false, 0},
    {"0.5e-1", 0.05, false, 0},
    {"1e+2", 100, false, 0},
    // Out of a double's range: infinity or zero, by magnitude.
    {"1e400", kInf, false, 0},
    {"-1e400", -kInf, false, 0},
    {"1e-400", 0, false, 0},
    {"0.0000000000000000000000001e-300", 0, false, 0},
    {"1" + std::string(400, '0'), kInf, false, 0},
};

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ReadsValueAndIntegerness) {
    const Value value = Parse(GetParam().json);
    ASSERT_EQ(value.kind, Kind::Number);
    EXPECT_EQ(value.number, GetParam().number);
    EXPECT_EQ(value.isInteger, GetParam().isInteger);
    if (GetParam().isInteger) {
        EXPECT_EQ(value.integer, GetParam().integer);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberTest, ::testing::ValuesIn(kNumbers));

// ---- structure ----

TEST(ValueTest, BuildsNestedValuesInDocumentOrder) {
    const Value value =
        Parse(" \t\r\n{\"b\": [1, -2.5e1, true, false, null, {}], \"a\": \"x\", \"a\": 0} ");
    ASSERT_EQ(value.kind, Kind::Object);
    ASSERT_EQ(value.object.size(), 3u); // the duplicate key is kept
    EXPECT_EQ(value.object[0].first, u"b");
    EXPECT_EQ(value.object[1].first, u"a");
    EXPECT_EQ(value.object[1].second.string, u"x");
    EXPECT_EQ(value.object[2].first, u"a");
    const std::vector<Value>& items = value.object[0].second.array;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[0].isInteger);
    EXPECT_EQ(items[0].integer, 1);
    EXPECT_FALSE(items[1].isInteger);
    EXPECT_EQ(items[1].number, -25.0);
    EXPECT_EQ(items[2].kind, Kind::Bool);
    EXPECT_TRUE(items[2].boolean);
    EXPECT_FALSE(items[3].boolean);
    EXPECT_EQ(items[4].kind, Kind::Null);
    EXPECT_EQ(items[5].kind, Kind::Object);
    EXPECT_TRUE(items[5].object.empty());
}

TEST(ValueTest, DeepNestingIsAnErrorNotACrash) {
    EXPECT_NO_THROW(Parse(std::string(512, '[') + std::string(512, ']')));
    EXPECT_THROW(Parse(std::string(513, '[') + std::string(513, ']')), ParseError);
    EXPECT_THROW(Parse(std::string(100000, '[')), ParseError);
}

// ---- rejected documents ----

struct RejectCase {
    std::string json;
    std::size_t offset;
};

const RejectCase kGrammarRejects[] = {
    {"", 0},       {"  ", 2},
    {"[1,]", 3},   {R"({"a":1,})", 7},
    {"[1 2]", 3},  {R"({"a" 1})", 5},
    {"{1:2}", 1},  {"{'a':1}", 1},
    {"01", 0},     {"-01", 1},
    {"1.", 2},     {".5", 0},
    {"1e", 2},     {"1e+", 3},
    {"+1", 0},     {"-", 1},
    {"NaN", 0},    {"tru", 0},
    {"True", 0},   {"1 2", 2},
    {"[] x", 3},   {"/* c */ 1", 0},
    {"1 // c", 2}, {"\xEF\xBB\xBF[]", 0}, // a byte order mark is not whitespace
    {"\f1", 0},    {"[", 1},
    {"{", 1},      {R"({"a":)", 5},
};

const RejectCase kStringRejects[] = {
    {"\"abc", 4},    {"\"a\nb\"", 2},  {std::string("\"\0\"", 3), 1},
    {"\"\x1F\"", 1}, {R"("\x41")", 1}, {R"("\U0041")", 1},
    {R"("\'")", 1},  {R"("\u12")", 5}, {R"("\u12G4")", 5},
    {"\"\\", 1},
};

const RejectCase kUtf8Rejects[] = {
    {"\"\x80\"", 1},             // stray continuation byte
    {"\"\xC0\xAF\"", 1},         // overlong two-byte form
    {"\"\xC1\xBF\"", 1},         // overlong two-byte form
    {"\"\xE0\x9F\xBF\"", 2},     // overlong three-byte form
    {"\"\xED\xA0\x80\"", 2},     // encoded surrogate
    {"\"\xED\xBF\xBF\"", 2},     // encoded surrogate
    {"\"\xF0\x8F\xBF\xBF\"", 2}, // overlong four-byte form
    {"\"\xF4\x90\x80\x80\"", 2}, // above U+10FFFF
    {"\"\xF5\x80\x80\x80\"", 1}, // lead byte out of range
    {"\"\xFF\"", 1},
    {"\"\xE2\x82\"", 3},        // cut short by the quote
    {"\"\xE2\x82", 1},          // cut short by the end
    {"[1,] \xFF", 5},           // checked before the grammar
    {"\"ok\" \xE2\x28\xA1", 6}, // bad byte after a valid value
};

class RejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectTest, NamesTheOffset) {
    try {
        Parse(GetParam().json);
        ADD_FAILURE() << "accepted";
    } catch (const ParseError& error) {
        EXPECT_EQ(error.offset(), GetParam().offset) << error.what();
        EXPECT_NE(std::string(error.what()).find("at byte " + std::to_string(GetParam().offset)),
                  std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Grammar, RejectTest, ::testing::ValuesIn(kGrammarRejects));
INSTANTIATE_TEST_SUITE_P(Strings, RejectTest, ::testing::ValuesIn(kStringRejects));
INSTANTIATE_TEST_SUITE_P(Utf8, RejectTest, ::testing::ValuesIn(kUtf8Rejects));

// ---- the message helper ----

TEST(ToUtf8Test, EncodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(dorv_json::ToUtf8(u"a\u00e9\u20ac\U0001F600"),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(dorv_json::ToUtf8(std::u16string(u"\xD800x\xDC00", 3)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

} // namespace
