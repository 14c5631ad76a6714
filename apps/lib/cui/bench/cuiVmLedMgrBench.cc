// 10,000 "state/" changes of one device LED seen through the LED manager's callback and the
// LED's changed signal, against one raw DUDO callback on the same node seeing the same commits.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>

#include "../tests/cuiHostFixture.h"
#include "benchRatio.h"
#include "cuiStubDeviceMgr.h"
#include "cuiVM.h"
#include "cuiVmLedMgr.h"
#include "vmdeviceDeviceList.h"

namespace {

const int kChanges = 10000;

// The host services and the cui model over them, as the tests have them.
class LedBenchHost : public CuiHostModelTest {
public:
    using CuiHostModelTest::db;
    using CuiHostModelTest::Local;
    using CuiHostModelTest::poll;
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    // A VM tree of the host services with one floppy whose LED the VM process drives.
    void Manage()
    {
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath);
        vmRoot = rootPath;
        Dudo_Set(ctx, (vmRoot + "led/dev/#a/key").c_str(), "floppy0");
        Dudo_Set(ctx, (vmRoot + "led/dev/#a/state").c_str(), "off");
    }
    // Writes kChanges states, "on" and "off" by turns and "disconnected" last, and turns the
    // loop until seen.
    void Change(const bool &seen)
    {
        const std::string path = vmRoot + "led/dev/#a/state";
        for (int i = 1; i < kChanges; i++) {
            Dudo_Set(ctx, path.c_str(), i % 2 == 0 ? "off" : "on");
        }
        Dudo_Set(ctx, path.c_str(), "disconnected");
        RunUntil([&] { return seen; });
    }
    std::string vmRoot;
};

class FloppyVM : public cui::VM {
public:
    FloppyVM(const std::string &root, cui::Host *host) : VM(root.c_str())
    {
        auto devices = std::make_unique<ombrix::test::StubDeviceMgr>();
        devices->SetHost(host);
        devices->GetDeviceList(cui::vmdevice::Device::TYPE_FLOPPY)->AddDevice()->SetKey("floppy0");
        SetDeviceMgr(std::move(devices));
    }
};

class CountingLedMgr : public cui::VMLedMgr {
public:
    using VMLedMgr::VMLedMgr;
    cui::VMLed *CreateLed(cui::vmdevice::Device *device) override { return new cui::VMLed(device); }
};

void OnRaw(void *, void *data, DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        if (u->value != nullptr && strcmp(u->value, "disconnected") == 0) {
            *static_cast<bool *>(data) = true;
        }
    }
}

void BM_RawLedCallback(benchmark::State &state)
{
    LedBenchHost host;
    host.Start();
    host.Manage();
    bool seen = false;
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(host.db, &raw);
    Dudo_SetCtxParam(raw, DUDO_P_CALLBACK_FN, (uintptr_t)OnRaw);
    Dudo_PollRegister(raw, host.poll);
    Dudo_RegisterCallback(raw, (host.vmRoot + "led/dev/#a/state/").c_str(), DUDO_CB_LIST, &seen);
    benchratio::Run run(state);
    for (auto _ : state) {
        seen = false;
        host.Change(seen);
    }
    run.KeepAs("rawLed");
    Dudo_FreeCtx(raw);
    host.Stop();
}
BENCHMARK(BM_RawLedCallback)->Unit(benchmark::kMillisecond);

void BM_LedMgrCallbacks(benchmark::State &state)
{
    LedBenchHost host;
    host.Start();
    host.Manage();
    {
        FloppyVM vm(host.vmRoot, host.Local());
        CountingLedMgr mgr(&vm, true);
        mgr.Init();
        cui::VMLed *led = mgr.GetLeds().at(0);
        bool seen = false;
        int changes = 0;
        led->changed.connect([&] {
            changes++;
            seen = led->GetState() == cui::VMLed::STATE_DISCONNECTED;
        });
        benchratio::Run run(state);
        for (auto _ : state) {
            seen = false;
            host.Change(seen);
        }
        run.CompareTo("rawLed", "overRaw");
        benchmark::DoNotOptimize(changes);
    }
    host.Stop();
}
BENCHMARK(BM_LedMgrCallbacks)->Unit(benchmark::kMillisecond);

}  // namespace

// The host fixture's support library brings the test runner's main: this one runs the
// benchmarks of the whole binary instead.
BENCHMARK_MAIN();
