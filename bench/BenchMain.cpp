/*
 * Registers the three benchmark groups, then lets Google Benchmark parse the command line and run
 * the ones it selects.
 */
#include "BenchRegistry.h"

int main(int argc, char** argv) {
    RegisterConverterBenchmarks();
    RegisterCipherBenchmarks();
    RegisterMemberInfoBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
