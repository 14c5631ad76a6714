// Path joining against plain std::string concatenation of the same parts.
#include <benchmark/benchmark.h>

#include <string>

#include "dudoPath.h"

namespace {

const char *const kBase = "/vm/#1f/rux/cfg/";
// No trailing slash here, which is why the std::string variant appends "/" itself; kBase already
// ends in one, so no separator goes between them.
const char *const kRel = "dev/#0/backing/fileName";

void BM_DudoPathJoin(benchmark::State &state)
{
    char out[DUDO_PATH_BUF_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(DudoPathJoin(kBase, kRel, out));
        // Makes the bytes written to out count as observed, not only the returned pointer.
        benchmark::ClobberMemory();
    }
}

void BM_DudoPathJoinClimbing(benchmark::State &state)
{
    char out[DUDO_PATH_BUF_SIZE];
    for (auto _ : state) {
        // Two ".." components climb from "/vm/#1f/rux/cfg/" over "cfg" and "rux" to "/vm/#1f/".
        benchmark::DoNotOptimize(DudoPathJoin(kBase, "../../state/power", out));
        benchmark::ClobberMemory();
    }
}

void BM_StdStringConcat(benchmark::State &state)
{
    std::string base = kBase;
    std::string rel = kRel;
    for (auto _ : state) {
        std::string joined = base + rel + "/";
        benchmark::DoNotOptimize(joined.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_DudoPathJoin);
BENCHMARK(BM_DudoPathJoinClimbing);
BENCHMARK(BM_StdStringConcat);

}  // namespace
