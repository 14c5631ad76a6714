// One change of an observed key while 1,000 objects are observed, against the same change
// while only the changed object is (run first; the change prints its time over it as xOne).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchRatio.h"
#include "foundationObject.h"

namespace {

const int kObserved = 1000;

class Counter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &, id) override { told++; }
    long told = 0;
};

class Observed : public NSObject {
public:
    void Change()
    {
        willChangeValueForKey("label");
        didChangeValueForKey("label");
    }
};

// Observes "label" of count objects with one observer and changes the middle one per
// iteration.
void ChangeOneOf(benchmark::State &state, int count, bool baseline)
{
    Counter counter;
    std::vector<std::unique_ptr<Observed, void (*)(Observed *)>> objects;
    for (int i = 0; i < count; i++) {
        objects.emplace_back(new Observed, [](Observed *o) { o->release(); });
        objects.back()->addObserver(&counter, "label");
    }
    Observed &changed = *objects[count / 2];
    benchratio::Run run(state);
    for (auto _ : state) {
        changed.Change();
    }
    if (baseline) {
        run.KeepAs("one");
    } else {
        run.CompareTo("one", "xOne");
    }
    for (auto &o : objects) {
        o->removeObserver(&counter, "label");
    }
    benchmark::DoNotOptimize(counter.told);
}

void BM_ChangeOneObserved(benchmark::State &state)
{
    ChangeOneOf(state, 1, true);
}
BENCHMARK(BM_ChangeOneObserved);

void BM_ChangeOneOfThousandObserved(benchmark::State &state)
{
    ChangeOneOf(state, kObserved, false);
}
BENCHMARK(BM_ChangeOneOfThousandObserved);

}  // namespace
