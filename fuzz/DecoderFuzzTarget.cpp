// The UTF-8 decoder against the model of the decoding rules, and the round
// trip encoder -> decoder on arbitrary 16-bit units.
#include "Utf8Model.h"
#include "frame/KernelDispatch.h"
#include "frame/Utf8Converter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace kestrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so a read past the end is caught.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), data, size);

    std::u16string expected;
    const bool accepted = fuzz_model::DecodeModel(data, size, expected);
    try {
        const DorvWideString decoded = Utf8ToWide(bytes.get(), bytes.get() + size);
        if (!accepted || std::u16string(decoded.begin(), decoded.end()) != expected)
            std::abort();
    } catch (const std::range_error&) {
        if (accepted)
            std::abort();
    }

    // The same bytes as 16-bit units: encoding then decoding gives them back.
    const std::size_t count = size / 2;
    std::unique_ptr<DorvWideChar[]> units(new DorvWideChar[count]);
    for (std::size_t i = 0; i < count; ++i)
        units[i] = static_cast<DorvWideChar>(data[2 * i] | data[2 * i + 1] << 8);
    const std::string encoded = WideToUtf8(units.get(), units.get() + count);
    const DorvWideString back = Utf8ToWide(encoded.data(), encoded.data() + encoded.size());
    if (back != DorvWideString(units.get(), count))
        std::abort();
    // The encoder's portable form writes the same bytes as its vector form.
    LimitKernels(KernelSet::Portable);
    const std::string portable = WideToUtf8(units.get(), units.get() + count);
    LimitKernels(KernelSet::Avx2);
    if (portable != encoded)
        std::abort();
    return 0;
}
