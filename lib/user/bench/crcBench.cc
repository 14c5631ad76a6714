// CRC-32 of 1 MiB against zlib's crc32 (run first: ours prints its time over zlib's).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "benchRatio.h"
#include "util.h"

namespace {

const std::vector<uint8> &Data()
{
    // Built on the first call and shared by both benchmarks, so they hash the same 1 << 20 =
    // 1048576 bytes. The fixed seed repeats them in each run.
    static const std::vector<uint8> data = [] {
        std::vector<uint8> d(1 << 20);
        std::mt19937 rng(32);
        for (uint8 &b : d) {
            b = (uint8)rng();
        }
        return d;
    }();
    return data;
}

void BM_ZlibCrc32(benchmark::State &state)
{
    const std::vector<uint8> &data = Data();
    benchratio::Run run(state);
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop a checksum that nobody reads.
        benchmark::DoNotOptimize(crc32(0, data.data(), data.size()));
    }
    // BM_CRC_Compute looks this result up by the same name, so this benchmark has to be registered
    // and run before it.
    run.KeepAs("zlib");
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ZlibCrc32);

void BM_CRC_Compute(benchmark::State &state)
{
    const std::vector<uint8> &data = Data();
    benchratio::Run run(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CRC_Compute(data.data(), (int)data.size()));
    }
    run.CompareTo("zlib", "xZlib");
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_CRC_Compute);

}  // namespace
