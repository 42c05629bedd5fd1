// The one main of the benchmarks: the program's log says only errors, so it stays out of the
// figures, then Google Benchmark runs what the command line selects.
#include "base/log.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    zv::log::init({.min_level = zv::log::Level::error});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
