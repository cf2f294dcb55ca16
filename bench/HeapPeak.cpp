// The heap that EncryptStringRC4 takes: the peak of one call per byte of its
// input (everything the call holds at once, its result included) on 16 MiB of
// ASCII, of mixed text, and of mixed text with an over-long form every
// kibibyte (the rewrite); then what the library still holds after the calls,
// beyond the last result. `--large` measures the malformed text at 512 MiB,
// the longest text the export takes. Exits 1 when a bound is missed;
// `--per-byte-target X` sets another per-byte bound (the check that a missed
// bound fails sets one below the result's own two bytes).
#include "BenchInputs.h"
#include "HeapCounter.h"

#include "DorvKestrinMemberServiceSDK.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t k16MiB = std::size_t{16} << 20;
constexpr std::size_t k512MiB = std::size_t{512} << 20;

// The most a call may hold beyond what was held before it: the new result
// (two digits a byte) and little else.
double gTargetPerByte = 2.1;
// What the library may keep beyond its last result: the spare and the held
// block's slack (the prepared key is static, not on the heap).
constexpr std::size_t kKeptBound = 64 * 1024;

// Repeats `pattern` until `bytes` bytes, cut at a character boundary.
std::string Repeated(const std::string& pattern, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + pattern.size());
    while (text.size() < bytes)
        text += pattern;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// Mixed text with the over-long form of 'A' (C1 81) after every kibibyte.
std::string MalformedMixed(std::size_t bytes) {
    std::string piece = Repeated(BenchInputs()[1].utf8, 1024);
    piece += "\xC1\x81";
    return Repeated(piece, bytes);
}

// Digits of the result: two per byte, each C1 81 being one byte 'A'.
std::size_t ExpectedDigits(const std::string& text) {
    std::size_t forms = 0;
    for (std::size_t at = text.find("\xC1\x81"); at != std::string::npos;
         at = text.find("\xC1\x81", at + 2))
        ++forms;
    return 2 * (text.size() - forms);
}

// True when the call gives the whole result within the per-byte bound.
bool Measure(const char* name, const std::string& text) {
    // A short call first, so that no large block from before is written over.
    EncryptStringRC4("warm-up");
    const std::size_t before = HeapBytesLive();
    ResetHeapPeak();
    const char* result = EncryptStringRC4(text.c_str());
    const std::size_t peak = HeapBytesPeak() - before;
    if (std::strlen(result) != ExpectedDigits(text)) {
        std::fprintf(stderr, "EncryptStringRC4 on %s gave %zu digits, not %zu\n", name,
                     std::strlen(result), ExpectedDigits(text));
        return false;
    }
    const double perByte = static_cast<double>(peak) / static_cast<double>(text.size());
    const bool met = perByte <= gTargetPerByte;
    std::printf("EncryptStringRC4 peak heap, %s %zu MiB: %zu bytes = %.2f per input byte "
                "(target ≤ %.2f: %s)\n",
                name, text.size() >> 20, peak, perByte, gTargetPerByte, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    bool large = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) {
            large = true;
        } else if (std::strcmp(argv[i], "--per-byte-target") == 0 && i + 1 < argc) {
            char* end = nullptr;
            gTargetPerByte = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(gTargetPerByte > 0)) {
                std::fprintf(stderr, "--per-byte-target takes a positive number\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--large] [--per-byte-target X]\n", argv[0]);
            return 2;
        }
    }
    BenchInputs(); // made once, before anything is counted
    const std::size_t baseline = HeapBytesLive();
    bool ok = true;
    {
        // Each is measured and printed, whatever the one before gave.
        ok = Measure("ascii", AsciiText(k16MiB)) && ok;
        ok = Measure("mixed", Repeated(BenchInputs()[1].utf8, k16MiB)) && ok;
        ok = Measure("malformed mixed", MalformedMixed(large ? k512MiB : k16MiB)) && ok;
    }
    const char* const last = EncryptStringRC4(kShortBenchText);
    const std::size_t held = HeapBytesLive() - baseline;
    const std::size_t result = std::strlen(last) + 1;
    const bool keptMet = held - result <= kKeptBound;
    std::printf("Held after the calls beyond the last result (%zu bytes): %zu bytes "
                "(bound %zu: %s)\n",
                result, held - result, kKeptBound, keptMet ? "met" : "MISSED");
    return ok && keptMet ? 0 : 1;
}
