// Hash table lookups and buffer appends against their standard-library counterparts.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "dynbuf.h"
#include "hashTable.h"

namespace {

const int kKeys = 4096;

std::vector<std::string> MakeKeys()
{
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; i++) {
        // Distinct multiples of 7919 keep the keys unique; the largest, 4095 * 7919 = 32,428,305,
        // fits an int.
        keys.push_back("config.key." + std::to_string(i * 7919));
    }
    return keys;
}

void BM_HashTable_Lookup(benchmark::State &state)
{
    std::vector<std::string> keys = MakeKeys();
    HashTable *ht = HashTable_Alloc(kKeys, HASH_KEY_STRING, NULL);
    for (int i = 0; i < kKeys; i++) {
        HashTable_Insert(ht, keys[i].c_str(), (void *)(uintptr_t)(i + 1));
    }
    size_t i = 0;
    for (auto _ : state) {
        void *value;
        benchmark::DoNotOptimize(HashTable_Lookup(ht, keys[i].c_str(), &value));
        // Making both the result and the value observable keeps the compiler from dropping the
        // lookup.
        benchmark::DoNotOptimize(value);
        // Visits the keys in insertion order and starts again after the last, so each lookup asks
        // for an inserted key.
        i = (i + 1) % kKeys;
    }
    HashTable_Free(ht);
}
BENCHMARK(BM_HashTable_Lookup);

void BM_UnorderedMap_Lookup(benchmark::State &state)
{
    std::vector<std::string> keys = MakeKeys();
    std::unordered_map<std::string, void *> map;
    map.reserve(kKeys);
    for (int i = 0; i < kKeys; i++) {
        map.emplace(keys[i], (void *)(uintptr_t)(i + 1));
    }
    size_t i = 0;
    for (auto _ : state) {
        // The key is already a std::string, so no temporary is built inside the timed loop.
        auto found = map.find(keys[i]);
        benchmark::DoNotOptimize(found);
        i = (i + 1) % kKeys;
    }
}
BENCHMARK(BM_UnorderedMap_Lookup);

// Builds a 1 MiB result from pieces of the given size, as formatting code does.
const size_t kResultBytes = 1 << 20;

void BM_DynBuf_Append(benchmark::State &state)
{
    std::string piece(state.range(0), 'x');
    for (auto _ : state) {
        DynBuf b;
        DynBuf_Init(&b);
        // Both piece sizes divide 1 MiB, so the result is exact: 65,536 appends of 16 bytes or
        // 4,096 of 256.
        for (size_t n = 0; n < kResultBytes; n += piece.size()) {
            DynBuf_Append(&b, piece.data(), piece.size());
        }
        benchmark::DoNotOptimize(b.data);
        // Each round frees its buffer and begins with a new one, so growth from empty is part of
        // the time.
        DynBuf_Destroy(&b);
    }
    state.SetBytesProcessed(state.iterations() * kResultBytes);
}
BENCHMARK(BM_DynBuf_Append)->Arg(16)->Arg(256);

void BM_StdString_Append(benchmark::State &state)
{
    std::string piece(state.range(0), 'x');
    for (auto _ : state) {
        // A new string each round, to match the fresh DynBuf above: growth and release are timed
        // here too.
        std::string s;
        for (size_t n = 0; n < kResultBytes; n += piece.size()) {
            s.append(piece.data(), piece.size());
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kResultBytes);
}
BENCHMARK(BM_StdString_Append)->Arg(16)->Arg(256);

}  // namespace
