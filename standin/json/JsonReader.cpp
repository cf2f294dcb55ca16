/*
 * Turns JSON text into a tree of Value objects, and UTF-16 strings back into UTF-8. Parse first
 * checks the encoding of the whole input, then runs a recursive-descent parser over the same
 * bytes. The parser's only moving state is a byte position: each reader starts on the first byte
 * of its item and leaves the position just past the last one. Errors leave as ParseError carrying
 * a byte offset, so no partial tree is returned.
 */
#include "JsonReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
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

// The well-formed UTF-8 sequences of more than one byte, by lead byte: the
// sequence's length and the range of its second byte. The narrowed ranges
// refuse overlong forms, encoded surrogates and anything above U+10FFFF.
struct LeadBytes {
    unsigned char first, last;
    std::size_t length;
    unsigned char low, high;
};

// Bytes without an entry cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF. As an example of
// a narrowed range, E0 9F BF would encode U+07FF, which fits in two bytes, so after E0 the second
// byte starts at A0.
constexpr LeadBytes kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Checks the whole input against the well-formed UTF-8 byte sequences.
void CheckUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const LeadBytes* form =
            std::find_if(std::begin(kLeadBytes), std::end(kLeadBytes),
                         [lead](const LeadBytes& f) { return InRange(lead, f.first, f.last); });
        if (form == std::end(kLeadBytes))
            throw ParseError("invalid UTF-8 lead byte", i);
        // A sequence cut off by the end of input is reported at its lead byte, a wrong
        // continuation byte at its own offset. Only the second byte has a range that depends on
        // the lead.
        for (std::size_t k = 1; k < form->length; ++k) {
            if (i + k >= text.size())
                throw ParseError("truncated UTF-8 sequence", i);
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            const bool ok =
                k == 1 ? InRange(next, form->low, form->high) : InRange(next, 0x80, 0xBF);
            if (!ok)
                throw ParseError("invalid UTF-8 continuation byte", i + k);
        }
        i += form->length;
    }
}

class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Accepts exactly one value with optional whitespace around it; anything left over is an error
    // at its first byte.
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
    // Reads without a bounds check, so callers must have ruled out AtEnd() first.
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

    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
    // instead of reading past the end. What follows the word is left to the caller: "truex" fails
    // in Document at offset 4.
    void Literal(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word)
            throw ParseError("invalid literal", m_pos);
        m_pos += word.size();
    }

    // Chooses the reader by the first byte. It skips no whitespace itself, so callers must do that
    // first. `depth` counts the containers already open around the value.
    Value ParseValue(int depth) {
        if (AtEnd())
            throw ParseError("expected a value", m_pos);
        // Starts out as null with `boolean` false, which is why the 'n' and 'f' cases set so
        // little.
        Value value;
        switch (Peek()) {
        case '{':
            return ParseContainer(depth + 1, Kind::Object, '}', &Parser::ReadMember);
        case '[':
            return ParseContainer(depth + 1, Kind::Array, ']', &Parser::ReadElement);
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

    // Reads an array or an object, its opening bracket at m_pos: the members
    // up to `close`, separated by commas, each read by readMember at `depth`.
    Value ParseContainer(int depth, Kind kind, char close,
                         void (Parser::*readMember)(Value&, int)) {
        // The outermost container has depth 1, so 512 levels pass and the 513th throws. This comes
        // before the bracket is consumed, so the error names the bracket's offset.
        if (depth > kMaxDepth)
            throw ParseError("nesting deeper than " + std::to_string(kMaxDepth), m_pos);
        Value value;
        value.kind = kind;
        ++m_pos; // the opening bracket
        SkipWhitespace();
        // The closing bracket is accepted without a member only here. After a comma a member must
        // follow, so "[1,]" fails at offset 3, where ReadElement finds ']'.
        if (!AtEnd() && Peek() == close) {
            ++m_pos;
            return value;
        }
        for (;;) {
            SkipWhitespace();
            (this->*readMember)(value, depth);
            SkipWhitespace();
            if (!AtEnd() && Peek() == ',') {
                ++m_pos;
                continue;
            }
            Expect(close, close == '}' ? "',' or '}'" : "',' or ']'");
            return value;
        }
    }

    void ReadElement(Value& array, int depth) { array.array.push_back(ParseValue(depth)); }

    // Reads name, colon and value, and appends the pair without searching for an equal name.
    // Whitespace after the value is left to ParseContainer.
    void ReadMember(Value& object, int depth) {
        if (AtEnd() || Peek() != '"')
            throw ParseError("expected a member name", m_pos);
        std::u16string key = ParseString();
        SkipWhitespace();
        Expect(':', "':'");
        SkipWhitespace();
        Value member = ParseValue(depth);
        object.object.emplace_back(std::move(key), std::move(member));
    }

    // Looks at an absolute offset and leaves m_pos alone; the caller advances once all four digits
    // are read.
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

    // The unit of a one-letter escape such as \n; the letter follows the
    // backslash at `escape`.
    char16_t ShortEscape(std::size_t escape) const {
        // The two tables run in parallel and must keep the same order: 'n' is at index 5 in
        // kLetters, and index 5 of kUnits is the line feed. The search length leaves out the
        // terminating NUL, so a NUL byte after a backslash is refused.
        static constexpr char kLetters[] = "\"\\/bfnrt";
        static constexpr char16_t kUnits[] = u"\"\\/\b\f\n\r\t";
        const char* found = std::char_traits<char>::find(kLetters, sizeof kLetters - 1, Peek());
        if (found == nullptr)
            throw ParseError("invalid escape", escape);
        return kUnits[found - kLetters];
    }

    // Appends the UTF-16 units of the (already validated) UTF-8 sequence at m_pos.
    void DecodeUtf8(std::u16string& out) {
        const unsigned char lead = static_cast<unsigned char>(Peek());
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
        std::uint32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(m_text[m_pos + k]) & 0x3F);
        m_pos += length;
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose lower ten bits 0x200 give DE00.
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
            // Such a byte is the lead of a sequence here, because DecodeUtf8 consumes whole
            // sequences of text that CheckUtf8 has passed.
            if (c >= 0x80) {
                DecodeUtf8(out);
                continue;
            }
            if (c != '\\') {
                out.push_back(c);
                ++m_pos;
                continue;
            }
            // Kept so that an unknown or unfinished escape is reported at its backslash.
            const std::size_t escape = m_pos;
            ++m_pos;
            if (AtEnd())
                throw ParseError("unterminated escape", escape);
            if (Peek() == 'u') {
                // m_pos is on the 'u' and the digits follow it. Adding 4 lands on the last digit,
                // and the increment shared with the short escapes steps past it. Each escape
                // yields one unit, so a surrogate pair written as two escapes simply becomes two
                // neighbouring units.
                int unit = 0;
                for (std::size_t k = 1; k <= 4; ++k)
                    unit = unit * 16 + HexDigit(m_pos + k);
                out.push_back(static_cast<char16_t>(unit));
                m_pos += 4;
            } else {
                out.push_back(ShortEscape(escape));
            }
            ++m_pos;
        }
    }

    // Returns how many digits it passed, so callers can refuse an empty run after '.' or in an
    // exponent.
    std::size_t Digits() {
        const std::size_t start = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9')
            ++m_pos;
        return m_pos - start;
    }

    // The value of a number too large or too small for a double: infinity or
    // zero with its sign, by the decimal exponent of its first significant digit.
    static double OutOfRange(std::string_view token) {
        // Only the magnitude's direction is needed. "123e400" has leading 2 and exponent 400, and
        // the sum 402 gives infinity; "0.001e-400" has leading -3, and -403 gives zero.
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
            // The cap keeps a very long exponent from overflowing: ten times 2^40 still fits
            // easily in a long long.
            for (; i < token.size(); ++i)
                exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1LL << 40);
            if (negativeExponent)
                exponent = -exponent;
        }
        const double size = leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -size : size;
    }

    // Walks the JSON grammar before converting, because from_chars alone is looser and would take
    // forms such as "01" or "1.".
    Value ParseNumber() {
        const std::size_t start = m_pos;
        if (Peek() == '-')
            ++m_pos;
        if (AtEnd() || !(Peek() >= '0' && Peek() <= '9'))
            throw ParseError("expected a digit", m_pos);
        if (Peek() == '0') {
            // Remembers the zero's offset for the error, so "-01" is reported at 1. A lone zero,
            // or one before '.' or an exponent, is fine.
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
        // from_chars leaves its target unchanged when the result is out of range, so the value has
        // to be filled in here.
        if (std::from_chars(first, last, value.number).ec == std::errc::result_out_of_range)
            value.number = OutOfRange(token);
        // An integer too large for long long only leaves isInteger false; `number` still holds the
        // nearest double.
        if (integral)
            value.isInteger = std::from_chars(first, last, value.integer).ec == std::errc();
        return value;
    }

    // A view, not a copy: the text must outlive the parser. The strings in the resulting values
    // are their own copies.
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// The encoding check must come first, since DecodeUtf8 reads continuation bytes without checking
// them.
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
            // Joins a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The extra
            // increment then skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Reached by a high surrogate with no low one after it and by a low one with no high
            // one before it, so a reversed pair yields two replacement characters.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // Six bits go into each continuation byte and the rest into the lead: U+20AC becomes
            // E2 82 AC.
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
