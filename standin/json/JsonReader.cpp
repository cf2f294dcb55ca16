#include "JsonReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace dorv_json {

ParseError::ParseError(const std::string& what, std::size_t offset)
    : std::runtime_error(what + " at byte " + std::to_string(offset)), m_offset(offset) {}

namespace {

// Deep enough for any real document, shallow enough that recursion cannot
// exhaust the stack.
constexpr int kMaxDepth = 512;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Checks the whole input against the well-formed UTF-8 byte sequences:
// shortest forms only, no encoded surrogates, nothing above U+10FFFF.
void CheckUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (InRange(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (InRange(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (InRange(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            throw ParseError("invalid UTF-8 lead byte", i);
        }
        for (int k = 1; k < length; ++k) {
            if (i + k >= text.size())
                throw ParseError("truncated UTF-8 sequence", i);
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            const bool ok = k == 1 ? InRange(next, low, high) : InRange(next, 0x80, 0xBF);
            if (!ok)
                throw ParseError("invalid UTF-8 continuation byte", i + k);
        }
        i += length;
    }
}

class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Value Document() {
        SkipWhitespace();
        if (AtEnd())
            throw ParseError("no value", m_pos);
        Value value = ParseValue(0);
        SkipWhitespace();
        if (!AtEnd())
            throw ParseError("unexpected text after the value", m_pos);
        return value;
    }

  private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }

    void SkipWhitespace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_pos;
    }

    void Expect(char wanted, const char* what) {
        if (AtEnd() || Peek() != wanted)
            throw ParseError(std::string("expected ") + what, m_pos);
        ++m_pos;
    }

    void Literal(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word)
            throw ParseError("invalid literal", m_pos);
        m_pos += word.size();
    }

    Value ParseValue(int depth) {
        if (AtEnd())
            throw ParseError("expected a value", m_pos);
        Value value;
        switch (Peek()) {
        case '{':
            return ParseObject(depth + 1);
        case '[':
            return ParseArray(depth + 1);
        case '"':
            value.kind = Kind::String;
            value.string = ParseString();
            return value;
        case 't':
            Literal("true");
            value.kind = Kind::Bool;
            value.boolean = true;
            return value;
        case 'f':
            Literal("false");
            value.kind = Kind::Bool;
            return value;
        case 'n':
            Literal("null");
            return value;
        default:
            if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9'))
                return ParseNumber();
            throw ParseError("expected a value", m_pos);
        }
    }

    void CheckDepth(int depth) const {
        if (depth > kMaxDepth)
            throw ParseError("nesting deeper than " + std::to_string(kMaxDepth), m_pos);
    }

    Value ParseObject(int depth) {
        CheckDepth(depth);
        Value value;
        value.kind = Kind::Object;
        ++m_pos; // '{'
        SkipWhitespace();
        if (!AtEnd() && Peek() == '}') {
            ++m_pos;
            return value;
        }
        for (;;) {
            SkipWhitespace();
            if (AtEnd() || Peek() != '"')
                throw ParseError("expected a member name", m_pos);
            std::u16string key = ParseString();
            SkipWhitespace();
            Expect(':', "':'");
            SkipWhitespace();
            Value member = ParseValue(depth);
            value.object.emplace_back(std::move(key), std::move(member));
            SkipWhitespace();
            if (!AtEnd() && Peek() == ',') {
                ++m_pos;
                continue;
            }
            Expect('}', "',' or '}'");
            return value;
        }
    }

    Value ParseArray(int depth) {
        CheckDepth(depth);
        Value value;
        value.kind = Kind::Array;
        ++m_pos; // '['
        SkipWhitespace();
        if (!AtEnd() && Peek() == ']') {
            ++m_pos;
            return value;
        }
        for (;;) {
            SkipWhitespace();
            value.array.push_back(ParseValue(depth));
            SkipWhitespace();
            if (!AtEnd() && Peek() == ',') {
                ++m_pos;
                continue;
            }
            Expect(']', "',' or ']'");
            return value;
        }
    }

    int HexDigit(std::size_t at) const {
        if (at >= m_text.size())
            throw ParseError("truncated \\u escape", at);
        const char c = m_text[at];
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw ParseError("invalid hex digit in \\u escape", at);
    }

    // Appends the UTF-16 units of the (already validated) UTF-8 sequence at m_pos.
    void DecodeUtf8(std::u16string& out) {
        const unsigned char lead = static_cast<unsigned char>(Peek());
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(m_text[m_pos + k]) & 0x3F);
        m_pos += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }

    std::u16string ParseString() {
        std::u16string out;
        ++m_pos; // opening quote
        for (;;) {
            if (AtEnd())
                throw ParseError("unterminated string", m_pos);
            const unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                throw ParseError("raw control character in string", m_pos);
            if (c >= 0x80) {
                DecodeUtf8(out);
                continue;
            }
            if (c != '\\') {
                out.push_back(c);
                ++m_pos;
                continue;
            }
            const std::size_t escape = m_pos;
            ++m_pos;
            if (AtEnd())
                throw ParseError("unterminated escape", escape);
            switch (Peek()) {
            case '"':
                out.push_back(u'"');
                break;
            case '\\':
                out.push_back(u'\\');
                break;
            case '/':
                out.push_back(u'/');
                break;
            case 'b':
                out.push_back(u'\b');
                break;
            case 'f':
                out.push_back(u'\f');
                break;
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 't':
                out.push_back(u'\t');
                break;
            case 'u': {
                int unit = 0;
                for (std::size_t k = 1; k <= 4; ++k)
                    unit = unit * 16 + HexDigit(m_pos + k);
                out.push_back(static_cast<char16_t>(unit));
                m_pos += 4;
                break;
            }
            default:
                throw ParseError("invalid escape", escape);
            }
            ++m_pos;
        }
    }

    std::size_t Digits() {
        const std::size_t start = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9')
            ++m_pos;
        return m_pos - start;
    }

    // The value of a number too large or too small for a double: infinity or
    // zero with its sign, by the decimal exponent of its first significant digit.
    static double OutOfRange(std::string_view token) {
        const bool negative = token.front() == '-';
        std::size_t i = negative ? 1 : 0;
        long long leading = 0; // decimal exponent of the first significant digit
        bool significant = false;
        bool fraction = false;
        long long place = -1; // exponent of the current fraction digit
        for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
            if (token[i] == '.') {
                fraction = true;
            } else if (!fraction) {
                if (significant)
                    ++leading;
                else
                    significant = token[i] != '0';
            } else {
                if (!significant && token[i] != '0') {
                    significant = true;
                    leading = place;
                }
                --place;
            }
        }
        long long exponent = 0;
        if (i < token.size()) {
            ++i;
            const bool negativeExponent = token[i] == '-';
            if (token[i] == '-' || token[i] == '+')
                ++i;
            for (; i < token.size(); ++i)
                exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1LL << 40);
            if (negativeExponent)
                exponent = -exponent;
        }
        const double size = leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -size : size;
    }

    Value ParseNumber() {
        const std::size_t start = m_pos;
        if (Peek() == '-')
            ++m_pos;
        if (AtEnd() || !(Peek() >= '0' && Peek() <= '9'))
            throw ParseError("expected a digit", m_pos);
        if (Peek() == '0') {
            const std::size_t zero = m_pos++;
            if (!AtEnd() && Peek() >= '0' && Peek() <= '9')
                throw ParseError("leading zero in number", zero);
        } else {
            Digits();
        }
        bool integral = true;
        if (!AtEnd() && Peek() == '.') {
            integral = false;
            ++m_pos;
            if (Digits() == 0)
                throw ParseError("expected a digit after '.'", m_pos);
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            integral = false;
            ++m_pos;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-'))
                ++m_pos;
            if (Digits() == 0)
                throw ParseError("expected a digit in the exponent", m_pos);
        }
        const std::string_view token = m_text.substr(start, m_pos - start);
        Value value;
        value.kind = Kind::Number;
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (std::from_chars(first, last, value.number).ec == std::errc::result_out_of_range)
            value.number = OutOfRange(token);
        if (integral)
            value.isInteger = std::from_chars(first, last, value.integer).ec == std::errc();
        return value;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

Value Parse(std::string_view utf8) {
    CheckUtf8(utf8);
    return Parser(utf8).Document();
}

std::string ToUtf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

} // namespace dorv_json
