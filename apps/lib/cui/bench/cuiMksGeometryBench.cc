// Window-size changes: 1,000 "windowSize/" changes through the console model's handler (read
// both sizes, compare with the last announced pair, emit) against one raw DUDO callback on the
// same subtree that reads the two nodes. Each iteration writes a new width and waits for the
// change to be seen.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "benchRatio.h"
#include "cuiMks.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kSize = kVM + "mks/windowSize/";
const int kChanges = 1000;

struct RawWatcher {
    explicit RawWatcher(ombrix::test::CuiTestDb &db)
    {
        Dudo_AllocCtx(db.db, &ctx);
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)OnChange);
        Dudo_PollRegister(ctx, db.poll);
        Dudo_RegisterCallback(ctx, kSize.c_str(), DUDO_CB_SUBTREE, this);
    }
    ~RawWatcher() { Dudo_FreeCtx(ctx); }
    static void OnChange(void *, void *data, DudoUpdateInfo *)
    {
        auto *self = static_cast<RawWatcher *>(data);
        char width[32] = "", height[32] = "";
        Dudo_Get(self->ctx, (kSize + "width").c_str(), width, sizeof width);
        Dudo_Get(self->ctx, (kSize + "height").c_str(), height, sizeof height);
        unsigned long w = strtoul(width, nullptr, 10), h = strtoul(height, nullptr, 10);
        if (w != self->lastWidth || h != self->lastHeight) {
            self->lastWidth = w;
            self->lastHeight = h;
            self->changes++;
        }
    }
    DudoCtxH ctx = nullptr;
    unsigned long lastWidth = 640, lastHeight = 480;
    long changes = 0;
};

void BM_RawWindowSizeCallback(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    RawWatcher watcher(db);
    int width = 641;
    benchratio::Run run(state);
    for (auto _ : state) {
        long before = watcher.changes;
        db.Set(kSize + "width", std::to_string(width++));
        db.RunUntil([&] { return watcher.changes > before; });
    }
    run.KeepAs("raw");
}
BENCHMARK(BM_RawWindowSizeCallback)->Iterations(kChanges)->Unit(benchmark::kMicrosecond);

void BM_WindowSizeHandlers(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    cui::VM vm(kVM.c_str());
    cui::MKS mks(nullptr, &vm);
    long changes = 0;
    mks.windowSizeChanged.connect([&] { changes++; });
    int width = 641;
    benchratio::Run run(state);
    for (auto _ : state) {
        long before = changes;
        db.Set(kSize + "width", std::to_string(width++));
        db.RunUntil([&] { return changes > before; });
    }
    run.CompareTo("raw", "xRaw");
}
BENCHMARK(BM_WindowSizeHandlers)->Iterations(kChanges)->Unit(benchmark::kMicrosecond);

}  // namespace
