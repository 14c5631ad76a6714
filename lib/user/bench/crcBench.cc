// CRC-32 of 1 MiB: the byte-wise table against zlib's crc32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "util.h"

namespace {

const std::vector<uint8> &Data()
{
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

void BM_CRC_Compute(benchmark::State &state)
{
    const std::vector<uint8> &data = Data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CRC_Compute(data.data(), (int)data.size()));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_CRC_Compute);

void BM_ZlibCrc32(benchmark::State &state)
{
    const std::vector<uint8> &data = Data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, data.data(), data.size()));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ZlibCrc32);

}  // namespace
