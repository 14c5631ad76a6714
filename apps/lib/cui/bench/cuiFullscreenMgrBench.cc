// The topologies of 8 monitors in a row (the enumeration with its overlap and connection
// tests, then the sort) against a plain loop over their 255 non-empty subsets that computes
// each subset's bounding box.
#include <benchmark/benchmark.h>

#include <vector>

#include "benchRatio.h"
#include "cuiFullscreenMgr.h"
#include "unicode.h"

namespace {

std::vector<cui::Rect> EightMonitors()
{
    std::vector<cui::Rect> monitors;
    for (int i = 0; i < 8; i++) {
        monitors.push_back(cui::Rect{i * 1920, 0, (i + 1) * 1920, 1200});
    }
    return monitors;
}

void BM_SubsetBoundingBoxes(benchmark::State &state)
{
    const std::vector<cui::Rect> monitors = EightMonitors();
    benchratio::Run run(state);
    for (auto _ : state) {
        int32 widest = 0;
        for (unsigned mask = 1; mask < 256; mask++) {
            std::vector<cui::Rect> subset;
            for (unsigned i = 0; i < 8; i++) {
                if (mask & (1u << i)) {
                    subset.push_back(monitors[i]);
                }
            }
            cui::Rect box = cui::GetBoundingRect(subset);
            widest = std::max(widest, box.right - box.left);
        }
        benchmark::DoNotOptimize(widest);
    }
    run.KeepAs("raw");
}
BENCHMARK(BM_SubsetBoundingBoxes)->Unit(benchmark::kMicrosecond);

void BM_Topologies(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    cui::FullscreenMgr mgr(EightMonitors(), false);
    benchratio::Run run(state);
    for (auto _ : state) {
        mgr.StartFullscreen(0);
        benchmark::DoNotOptimize(mgr.GetTopologies().size());
    }
    run.CompareTo("raw", "xRaw");
}
BENCHMARK(BM_Topologies)->Unit(benchmark::kMicrosecond);

}  // namespace
