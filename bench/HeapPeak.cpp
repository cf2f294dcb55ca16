// Peak heap that one EncryptStringRC4 call takes, per byte of its input, on a
// 16 MiB text: everything the call holds at once, its result buffer included.
#include "BenchInputs.h"
#include "HeapCounter.h"

#include "DorvKestrinMemberServiceSDK.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t k16MiB = std::size_t{16} << 20;

// The most a call may hold beyond what was held before it: the new result
// (two digits a byte) and little else.
constexpr double kTargetPerByte = 2.1;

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

bool Measure(const char* name, const std::string& text) {
    // The first call lets the library set up what it keeps for good.
    EncryptStringRC4("warm-up");
    const std::size_t before = HeapBytesLive();
    ResetHeapPeak();
    const char* result = EncryptStringRC4(text.c_str());
    const std::size_t peak = HeapBytesPeak() - before;
    if (std::strlen(result) != 2 * text.size()) {
        std::fprintf(stderr, "EncryptStringRC4 on %s gave %zu digits, not %zu\n", name,
                     std::strlen(result), 2 * text.size());
        return false;
    }
    const double perByte = static_cast<double>(peak) / static_cast<double>(text.size());
    std::printf("EncryptStringRC4 peak heap, %s %zu MiB: %zu bytes = %.2f per input byte "
                "(target ≤ %.2f: %s)\n",
                name, text.size() >> 20, peak, perByte, kTargetPerByte,
                perByte <= kTargetPerByte ? "met" : "MISSED");
    return true;
}

} // namespace

int main() {
    const std::string ascii = AsciiText(k16MiB);
    const std::string mixed = Repeated(BenchInputs()[1].utf8, k16MiB);
    const bool ok = Measure("ascii", ascii) && Measure("mixed", mixed);
    return ok ? 0 : 1;
}
