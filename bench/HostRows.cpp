// The C host's rows beside the bindings' (bench/hosts/): EncryptStringRC4 on
// the hosts' texts (30 B of ASCII, 1 KiB of "é", 64 KiB and 1 MiB of ASCII)
// and GetMemberInfo on a 1 KiB document, through the shared library as a host
// calls them; and the usual way a C host would write the cipher, OpenSSL RC4
// into a fresh buffer, then hex with the sixteen-digit table. Best of 7
// repetitions, printed as ROW<TAB>c<TAB>case<TAB>size<TAB>ns lines.
//   kestrin_host_rows SCENARIO_JSON [benchmark flags]
#include "BenchInputs.h"
#include "CipherPeers.h"

#include "DorvKestrinMemberServiceSDK.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

std::string Repeated(const char* unit, std::size_t times) {
    std::string text;
    for (std::size_t k = 0; k < times; ++k)
        text += unit;
    return text;
}

// Keeps the best repetition of each benchmark, in nanoseconds a call.
class BestOfReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double ns = run.GetAdjustedRealTime();
            auto [it, added] = best_.emplace(run.run_name.function_name, ns);
            if (!added && ns < it->second)
                it->second = ns;
        }
    }
    void Print() const {
        for (const auto& [name, ns] : best_) {
            const std::size_t slash = name.find('/');
            std::printf("ROW\tc\t%s\t%s\t%.1f\n", name.substr(0, slash).c_str(),
                        name.substr(slash + 1).c_str(), ns);
        }
    }

  private:
    std::map<std::string, double> best_;
};

void Register(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), run)
        ->Repetitions(7)
        ->MinTime(0.02)
        ->Unit(benchmark::kNanosecond);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENARIO_JSON [benchmark flags]\n", argv[0]);
        return 2;
    }
    // The stand-in reads its scenario when it is first used, so before Initial.
    setenv("DORV_STANDIN_SCENARIO", argv[1], 1);
    unsetenv("DORV_STANDIN_LOG");
    if (!Initial("kestrin-host-rows") || std::strstr(GetMemberInfo(), "\"Success\"") == nullptr) {
        std::fprintf(stderr, "the stand-in service did not start with a member logged in\n");
        return 1;
    }
    const std::map<std::string, std::string> texts = {
        {"30B", AsciiText(30)},
        {"1KiB", Repeated("\xC3\xA9", 512)},
        {"64KiB", AsciiText(64 * 1024)},
        {"1MiB", AsciiText(1024 * 1024)},
    };
    for (const auto& [size, text] : texts) {
        if (std::strlen(EncryptStringRC4(text.c_str())) != 2 * text.size()) {
            std::fprintf(stderr, "%s: EncryptStringRC4 gave a result of the wrong length\n",
                         size.c_str());
            return 1;
        }
        Register("binding/" + size, [text = text](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(EncryptStringRC4(text.c_str()));
        });
        Register("usual/" + size, [text = text](benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(cipher_peers::Peer<cipher_peers::Hex16>(text));
        });
    }
    Register("binding/doc1KiB", [](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(GetMemberInfo());
    });
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    return 0;
}
