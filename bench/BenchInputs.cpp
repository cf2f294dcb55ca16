/*
 * Builds the benchmark texts from a seeded generator. For each character a class is chosen,
 * `PickUnit` draws a 16-bit unit of that class, and `Append` stores it in both encodings, so the
 * two strings of an input stay in step. `MakeText` repeats this up to an exact byte count. The
 * three large texts draw from one generator in turn, so changing one of them, or their order,
 * changes those made after it.
 */
#include "BenchInputs.h"

#include <cstdint>
#include <random>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

enum class CharClass { Ascii, TwoByte, ThreeByte };

// Half ASCII, two fifths two-byte, one tenth three-byte.
CharClass PickClass(std::mt19937& random) {
    const unsigned roll = std::uniform_int_distribution<unsigned>(0, 9)(random);
    if (roll < 5)
        return CharClass::Ascii;
    if (roll < 9)
        return CharClass::TwoByte;
    return CharClass::ThreeByte;
}

char16_t PickUnit(CharClass charClass, std::mt19937& random) {
    switch (charClass) {
    case CharClass::Ascii:
        return static_cast<char16_t>(std::uniform_int_distribution<unsigned>(0x20, 0x7E)(random));
    case CharClass::TwoByte:
        return static_cast<char16_t>(std::uniform_int_distribution<unsigned>(0x80, 0x7FF)(random));
    case CharClass::ThreeByte:
        break;
    }
    // Three-byte units, surrogates left out so the text is valid everywhere.
    unsigned unit = std::uniform_int_distribution<unsigned>(0x800, 0xF7FF)(random);
    // The range leaves out as many values as there are surrogates, and the upper part moves past
    // them: 0xD800 becomes 0xE000 and 0xF7FF becomes 0xFFFF.
    if (unit >= 0xD800)
        unit += 0x800;
    return static_cast<char16_t>(unit);
}

// Encodes each unit by itself, so a surrogate must not be passed in. For example, 0xE9 is stored
// as the bytes C3 A9.
void Append(char16_t unit, BenchInput& input) {
    input.units.push_back(unit);
    const unsigned u = unit;
    if (u < 0x80) {
        input.utf8.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        input.utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
        input.utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        input.utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
        input.utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        input.utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// Appends characters of the classes that `nextClass` picks until the text
// holds `bytes` bytes; the last few bytes are ASCII so that it ends exactly.
template <typename NextClass>
BenchInput MakeText(const char* name, std::size_t bytes, std::mt19937& random,
                    NextClass&& nextClass) {
    BenchInput input{name, {}, {}};
    input.utf8.reserve(bytes);
    input.units.reserve(bytes);
    // A character takes at most three bytes, so this loop cannot overshoot; it leaves at most two
    // bytes for the ASCII loop.
    while (input.utf8.size() + 3 <= bytes)
        Append(PickUnit(nextClass(), random), input);
    while (input.utf8.size() < bytes)
        Append(PickUnit(CharClass::Ascii, random), input);
    return input;
}

std::vector<BenchInput> MakeInputs() {
    std::vector<BenchInput> inputs;
    std::mt19937 random(20240611u);
    inputs.push_back(MakeText("ascii", kMiB, random, [] { return CharClass::Ascii; }));
    inputs.push_back(MakeText("mixed", kMiB, random, [&] { return PickClass(random); }));
    // Word-like runs: 1 to 10 characters of one class, then another run.
    CharClass runClass = CharClass::Ascii;
    // Zero makes the first call pick a class. The lambda holds both variables by reference, so a
    // run carries over from call to call.
    int runLeft = 0;
    inputs.push_back(MakeText("runs", kMiB, random, [&] {
        if (runLeft == 0) {
            runClass = PickClass(random);
            runLeft = std::uniform_int_distribution<int>(1, 10)(random);
        }
        --runLeft;
        return runClass;
    }));
    const std::string shortText = kShortBenchText;
    // Widening byte by byte gives the right units only because the text is ASCII.
    BenchInput shortInput{"short", shortText, std::u16string(shortText.begin(), shortText.end())};
    inputs.push_back(shortInput);
    return inputs;
}

} // namespace

const char kShortBenchText[] = "member 4711: renew the licence";

const std::vector<BenchInput>& BenchInputs() {
    // Built on the first call and never changed, so pointers to its elements, such as those the
    // registered benchmarks capture, stay valid.
    static const std::vector<BenchInput> inputs = MakeInputs();
    return inputs;
}

std::string AsciiText(std::size_t bytes) {
    std::mt19937 random(77u);
    std::uniform_int_distribution<int> pick(0x20, 0x7E);
    std::string text(bytes, ' ');
    for (char& c : text)
        c = static_cast<char>(pick(random));
    return text;
}
