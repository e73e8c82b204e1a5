/*
 * Runs the registered benchmarks with the log counter installed first, then releases readout
 * channels before stopping the TCP servers.
 */
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "ReadoutBench.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zelbench::InstallLogCounter();
    benchmark::RunSpecifiedBenchmarks();
    zelbench::ReleaseReadoutChannels();
    zelbench::StopTcpServers();
    benchmark::Shutdown();
    return 0;
}
