// Handle lookup (index computation under the table lock) against a hash map from id to
// record guarded by a mutex, over the same 4,096 live handles.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "castrelHandles.h"

#include "benchRatio.h"

namespace {

const int kHandles = 4096;

std::vector<QuibHandle> &Handles()
{
    static std::vector<QuibHandle> handles = [] {
        CastrelInitHandleTypes();
        std::vector<QuibHandle> ids;
        for (int i = 0; i < kHandles; i++) {
            QuibHandle id = 0;
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_JOB, NULL, NULL, &id);
            ids.push_back(id);
        }
        return ids;
    }();
    return handles;
}

void BM_UnorderedMapLookup(benchmark::State &state)
{
    std::unordered_map<QuibHandle, CastrelHandleState *> map;
    std::mutex lock;
    for (QuibHandle id : Handles()) {
        map[id] = CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_JOB, NULL);
    }
    size_t i = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = map.find(Handles()[i++ % kHandles]);
        benchmark::DoNotOptimize(found->second);
    }
    run.KeepAs("map");
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_HandleLookup(benchmark::State &state)
{
    size_t i = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CastrelSDKGetHandleState(Handles()[i++ % kHandles], CASTREL_HANDLE_TYPE_JOB, NULL));
    }
    run.CompareTo("map", "xMap");
}
BENCHMARK(BM_HandleLookup);

}  // namespace
