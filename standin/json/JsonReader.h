// A small strict JSON reader: the input must be valid UTF-8 and follow the
// JSON grammar exactly. Strings keep their UTF-16 units as written, so a
// \uXXXX escape of a lone surrogate survives unchanged.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv_json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    // Set when the number was written without fraction or exponent and fits
    // in a long long; `integer` then holds it exactly.
    bool isInteger = false;
    long long integer = 0;
    std::u16string string;
    std::vector<Value> array;
    // Members in document order; duplicate keys are kept.
    std::vector<std::pair<std::u16string, Value>> object;
};

// Raised by Parse; the message names the fault and its byte offset.
class ParseError : public std::runtime_error {
  public:
    ParseError(const std::string& what, std::size_t offset);
    std::size_t offset() const { return m_offset; }

  private:
    std::size_t m_offset;
};

// Parses one JSON document; throws ParseError when it is not one.
Value Parse(std::string_view utf8);

// UTF-8 of UTF-16 units, for messages; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& units);

} // namespace dorv_json
