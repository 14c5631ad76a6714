// A map keyed by utf::string against one keyed by std::string: 10k DUDO paths inserted, then
// each looked up once; the UTF-16 order's map also against a floor that reads both texts of
// each comparison whole.
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "unicode.h"
#include "utfString.h"

namespace {

const std::vector<std::string> &Paths()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (int vm = 0; all.size() < 10000; vm++) {
            std::string base = "/vm/#" + std::to_string(vm) + "/";
            for (const char *leaf : {"cfgState/val/displayName/", "execState/val/",
                                     "rux/cfgState/val/applianceView/enabled/", "msg/event/#1/",
                                     "dev/ethernet0/present/", "mks/remote/cmd/##/"}) {
                all.push_back(base + leaf);
            }
        }
        all.resize(10000);
        return all;
    }();
    return paths;
}

// The order every comparison would cost without the byte-order path: the base library's
// comparison in UTF-16 order, which answers for invalid text as the conversion does.
struct ThroughUtf16 {
    bool operator()(const utf::string &a, const utf::string &b) const
    {
        return Unicode_CompareRange(a.c_str(), 0, -1, b.c_str(), 0, -1, FALSE) < 0;
    }
};

// The least such an order reads: both texts whole (whether either is valid UTF-8 decides the
// answer too), where a byte order stops at the first difference.
struct WholeTexts {
    bool operator()(const utf::string &a, const utf::string &b) const
    {
        size_t lengthA = strlen(a.c_str());
        size_t lengthB = strlen(b.c_str());
        return memcmp(a.c_str(), b.c_str(), std::min(lengthA, lengthB) + 1) < 0;
    }
};

template <typename Key, typename Less = std::less<Key>>
void InsertAndFind(benchmark::State &state, const std::vector<Key> &keys)
{
    for (auto _ : state) {
        std::map<Key, int, Less> byPath;
        for (size_t i = 0; i < keys.size(); i++) {
            byPath.emplace(keys[i], static_cast<int>(i));
        }
        long sum = 0;
        for (const Key &key : keys) {
            sum += byPath.find(key)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_StdStringMap(benchmark::State &state)
{
    std::vector<std::string> keys = Paths();
    benchratio::Run run(state);
    InsertAndFind(state, keys);
    run.KeepAs("std::string map");
}
BENCHMARK(BM_StdStringMap)->Unit(benchmark::kMillisecond);

std::vector<utf::string> UtfPaths()
{
    Unicode_Init(0, NULL, NULL);
    std::vector<utf::string> keys;
    for (const std::string &path : Paths()) {
        keys.emplace_back(path.c_str());
    }
    return keys;
}

void BM_UtfStringMap(benchmark::State &state)
{
    std::vector<utf::string> keys = UtfPaths();
    benchratio::Run run(state);
    InsertAndFind(state, keys);
    run.CompareTo("std::string map", "vs_std_string");
}
BENCHMARK(BM_UtfStringMap)->Unit(benchmark::kMillisecond);

void BM_UtfStringMapWholeTextsFloor(benchmark::State &state)
{
    std::vector<utf::string> keys = UtfPaths();
    benchratio::Run run(state);
    InsertAndFind<utf::string, WholeTexts>(state, keys);
    run.KeepAs("whole texts");
    run.CompareTo("std::string map", "vs_std_string");
}
BENCHMARK(BM_UtfStringMapWholeTextsFloor)->Unit(benchmark::kMillisecond);

void BM_UtfStringMapThroughUtf16(benchmark::State &state)
{
    std::vector<utf::string> keys = UtfPaths();
    benchratio::Run run(state);
    InsertAndFind<utf::string, ThroughUtf16>(state, keys);
    run.CompareTo("std::string map", "vs_std_string");
    run.CompareTo("whole texts", "vs_floor");
}
BENCHMARK(BM_UtfStringMapThroughUtf16)->Unit(benchmark::kMillisecond);

}  // namespace
