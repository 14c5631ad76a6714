// Offset-heap allocation and freeing against the C library allocator, same request pattern.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mempool.h"

namespace {

// Times two allocators on one workload: a fixed seed yields request sizes and a shuffled freeing
// order, and each benchmark then allocates all blocks in sequence and frees them in that other
// order. Equal counts give both benchmarks identical requests, so their rates compare directly.
struct Pattern {
    std::vector<size_t> sizes;
    std::vector<size_t> freeOrder;
};

Pattern MakePattern(size_t n)
{
    std::mt19937 rng(5);
    Pattern p;
    for (size_t i = 0; i < n; i++) {
        // Sizes run from 16 to 255 bytes.
        p.sizes.push_back(16 + rng() % 240);
        p.freeOrder.push_back(i);
    }
    std::shuffle(p.freeOrder.begin(), p.freeOrder.end(), rng);
    return p;
}

void BM_OffHeapAllocFree(benchmark::State &state)
{
    Pattern p = MakePattern(state.range(0));
    // The largest run, 16384 blocks of at most 255 bytes, requests about 4 MiB of these 64 MiB.
    // The heap is initialised once, so later iterations reuse the freed space.
    const size_t kHeapSize = 64u << 20;
    std::vector<uint64> block(kHeapSize / sizeof(uint64));
    OffHeap_Init(block.data(), kHeapSize);
    std::vector<void *> ptrs(p.sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < p.sizes.size(); i++) {
            ptrs[i] = OffHeap_Alloc(block.data(), p.sizes[i]);
        }
        for (size_t i : p.freeOrder) {
            OffHeap_Free(block.data(), ptrs[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * p.sizes.size());
}

void BM_MallocFree(benchmark::State &state)
{
    Pattern p = MakePattern(state.range(0));
    std::vector<void *> ptrs(p.sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < p.sizes.size(); i++) {
            ptrs[i] = malloc(p.sizes[i]);
            // Keeps the compiler from dropping the malloc and free pair.
            benchmark::DoNotOptimize(ptrs[i]);
        }
        for (size_t i : p.freeOrder) {
            free(ptrs[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * p.sizes.size());
}

BENCHMARK(BM_OffHeapAllocFree)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK(BM_MallocFree)->Arg(1 << 10)->Arg(1 << 14);

}  // namespace
