// UTF-8 <-> 16-bit units: the library's converter, the plain loop it replaced,
// Qt's QString and ICU's u_strFromUTF8 / u_strToUTF8.
#include "BenchRegistry.h"
#include "PlainKernels.h"
#include "frame/Utf8Converter.h"

#include <QByteArray>
#include <QString>
#include <unicode/ustring.h>

#include <stdexcept>

using namespace kestrin;

namespace {

// Throws with ICU's symbolic name for the code. U_FAILURE ignores warnings, and it has to: a
// result that exactly fills its buffer, as ASCII does in IcuUtf8ToWide, comes back with
// U_STRING_NOT_TERMINATED_WARNING although the text is complete.
void FailOnIcuError(UErrorCode status) {
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
}

// As a host would call ICU: a buffer of the largest size the result can
// take, one conversion, then the size cut down to what was written.
std::u16string IcuUtf8ToWide(const std::string& bytes) {
    // One unit per byte is enough: sequences of one to three bytes give one unit and four bytes
    // give two, so no sizing call is needed first.
    std::u16string out(bytes.size(), u'\0');
    int32_t length = 0;
    // ICU returns at once when handed a status that already holds a failure, so it starts at
    // U_ZERO_ERROR for each conversion.
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                  static_cast<int32_t>(bytes.size()), &status);
    FailOnIcuError(status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string IcuWideToUtf8(const std::u16string& units) {
    // Three bytes per unit is the ceiling: a unit outside a surrogate pair takes at most three,
    // and a pair takes four for its two units, against the six reserved.
    std::string out(3 * units.size(), '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                static_cast<int32_t>(units.size()), &status);
    FailOnIcuError(status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

void RegisterUtf8ToWide() {
    RegisterPerInput("Utf8ToWide", "ours", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(Utf8ToWide(in.utf8.data(), in.utf8.data() + in.utf8.size()));
    });
    RegisterPerInput("Utf8ToWide", "plain", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                plain_kernels::Utf8ToWide(in.utf8.data(), in.utf8.data() + in.utf8.size()));
    });
    RegisterPerInput("Utf8ToWide", "qt", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                QString::fromUtf8(in.utf8.data(), static_cast<int>(in.utf8.size())));
    });
    // The wrapper's zero-filled buffer and final resize fall inside the timed loop, so this row
    // counts them along with the conversion.
    RegisterPerInput("Utf8ToWide", "icu", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(IcuUtf8ToWide(in.utf8));
    });
}

void RegisterWideToUtf8() {
    RegisterPerInput("WideToUtf8", "ours", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                WideToUtf8(in.units.data(), in.units.data() + in.units.size()));
    });
    RegisterPerInput("WideToUtf8", "plain", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                plain_kernels::WideToUtf8(in.units.data(), in.units.data() + in.units.size()));
    });
    RegisterPerInput("WideToUtf8", "qt", [](benchmark::State& state, const BenchInput& in) {
        // Built before the loop, so the copy into a QString is not timed and the row measures
        // toUtf8 alone. The cast relies on QChar being one 16-bit unit, like char16_t.
        const QString text(reinterpret_cast<const QChar*>(in.units.data()),
                           static_cast<int>(in.units.size()));
        for (auto _ : state)
            benchmark::DoNotOptimize(text.toUtf8());
    });
    RegisterPerInput("WideToUtf8", "icu", [](benchmark::State& state, const BenchInput& in) {
        for (auto _ : state)
            benchmark::DoNotOptimize(IcuWideToUtf8(in.units));
    });
}

} // namespace

void RegisterConverterBenchmarks() {
    RegisterUtf8ToWide();
    RegisterWideToUtf8();
}
