// 10,000 "state/" changes of one device LED seen by a key-value observer of its DUIVMLed
// (through the model's LED manager and the face), against one raw DUDO callback on the same
// node seeing the same commits.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "benchRatio.h"
#include "duiVMLed.h"
#include "vmHome.h"

namespace {

const int kChanges = 10000;

// The host services with one managed VM whose disk LED the bench drives as the VM process
// would.
class LedBenchHome : public VMHomeTest {
public:
    using VMHomeTest::db;
    using VMHomeTest::Face;
    using VMHomeTest::poll;
    void TestBody() override {}
    // False when the host services or the VM could not be set up.
    bool Start()
    {
        SetUp();
        if (hosts == nullptr) {
            return false;  // made once the host services are up
        }
        bundle = MakeBundle("vm1");
        Manage(bundle, {});
        return !bundle.vmRoot.empty() &&
               Dudo_Set(ctx, (bundle.vmRoot + "led/dev/#a/key").c_str(), "ide0:0") == DUDO_S_OK &&
               Dudo_Set(ctx, (bundle.vmRoot + "led/dev/#a/state").c_str(), "off") == DUDO_S_OK;
    }
    void Stop() { TearDown(); }
    // Writes kChanges states, "on" and "off" by turns and "disconnected" last, and turns the
    // loop until seen.
    void Change(const bool &seen)
    {
        const std::string path = bundle.vmRoot + "led/dev/#a/state";
        for (int i = 1; i < kChanges; i++) {
            Dudo_Set(ctx, path.c_str(), i % 2 == 0 ? "off" : "on");
        }
        Dudo_Set(ctx, path.c_str(), "disconnected");
        RunUntil([&] { return seen; });
        Dudo_Set(ctx, path.c_str(), "off");
        RunUntil([&] { return !seen; });
    }
    Bundle bundle;
};

void OnRaw(void *, void *data, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        if (u->value != nullptr) {
            *static_cast<bool *>(data) = strcmp(u->value, "disconnected") == 0;
        }
    }
}

void BM_RawLedCallback(benchmark::State &state)
{
    LedBenchHome home;
    if (!home.Start()) {
        state.SkipWithError("the host services did not start");
        home.Stop();
        return;
    }
    bool seen = false;
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(home.db, &raw);
    Dudo_SetCtxParam(raw, DUDO_P_CALLBACK_FN, (uintptr_t)OnRaw);
    Dudo_PollRegister(raw, home.poll);
    Dudo_RegisterCallback(raw, (home.bundle.vmRoot + "led/dev/#a/state/").c_str(), DUDO_CB_LIST,
                          &seen);
    benchratio::Run run(state);
    for (auto _ : state) {
        home.Change(seen);
    }
    run.KeepAs("rawLed");
    Dudo_FreeCtx(raw);
    home.Stop();
}
BENCHMARK(BM_RawLedCallback)->Unit(benchmark::kMillisecond);

// Marks the change to "disconnected" and back.
class StateObserver : public NSObject {
public:
    void observeValueForKeyPath(const std::string &, id object) override
    {
        changes++;
        seen = static_cast<DUIVMLed *>(object)->state() == 2;
    }
    bool seen = false;
    int changes = 0;
};

void BM_DUIVMLedObserver(benchmark::State &state)
{
    LedBenchHome home;
    if (!home.Start()) {
        state.SkipWithError("the host services did not start");
        home.Stop();
        return;
    }
    {
        DUIVM *vm = home.Face(home.bundle);
        DUIVMLed *led = vm->ledMgr()->ledForDeviceKey(NSString::stringWithUTF8String("ide0:0"));
        StateObserver observer;
        led->addObserver(&observer, "state");
        benchratio::Run run(state);
        for (auto _ : state) {
            home.Change(observer.seen);
        }
        run.CompareTo("rawLed", "overRaw");
        benchmark::DoNotOptimize(observer.changes);
        led->removeObserver(&observer, "state");
        delete vm->adaptedVM();
        vm->release();
    }
    home.Stop();
}
BENCHMARK(BM_DUIVMLedObserver)->Unit(benchmark::kMillisecond);

}  // namespace

// The test support library brings the test runner's main: this one runs the benchmarks.
BENCHMARK_MAIN();
