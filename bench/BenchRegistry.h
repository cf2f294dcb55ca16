// Registering one benchmark per input under the name CASE/IMPLEMENTATION/INPUT,
// which the comparison table reads back.
#pragma once

#include "BenchInputs.h"

#include <benchmark/benchmark.h>

#include <string>

// `run(state, input)` runs the timed loop; bytes processed are counted as the
// input's UTF-8 bytes for every implementation, so throughputs compare.
template <typename Run>
void RegisterPerInput(const std::string& caseName, const std::string& implementation, Run run) {
    for (const BenchInput& input : BenchInputs()) {
        const BenchInput* in = &input;
        benchmark::RegisterBenchmark((caseName + "/" + implementation + "/" + input.name).c_str(),
                                     [in, run](benchmark::State& state) {
                                         run(state, *in);
                                         state.SetBytesProcessed(
                                             static_cast<std::int64_t>(state.iterations()) *
                                             static_cast<std::int64_t>(in->utf8.size()));
                                     });
    }
}

void RegisterConverterBenchmarks();
void RegisterCipherBenchmarks();
void RegisterMemberInfoBenchmarks();
