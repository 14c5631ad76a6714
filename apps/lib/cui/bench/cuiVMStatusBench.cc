// 1,000 commits below "rux/cfgState/val/" seen through the local status back-end's watches
// and signals, against one raw DUDO callback on the same database seeing the same commits.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "benchRatio.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMStatusDUDO.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const int kCommits = 1000;

// Commits the annotation kCommits times, the last one "end", and turns the loop until seen.
void Commit(ombrix::test::CuiTestDb &db, const bool &seen)
{
    for (int i = 1; i < kCommits; i++) {
        db.Set(kVM + "rux/cfgState/val/annotation", std::to_string(i));
    }
    // Only the last commit carries the value both observers look for, so seen turns true when the
    // end of the series has come through, not its start.
    db.Set(kVM + "rux/cfgState/val/annotation", "end");
    db.RunUntil([&] { return seen; });
}

void OnRaw(void *, void *data, DudoUpdateInfo *updates)
{
    // One call can bring several updates as a linked list, and an update's value is checked for
    // null before strcmp reads it.
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        if (u->value != nullptr && strcmp(u->value, "end") == 0) {
            *static_cast<bool *>(data) = true;
        }
    }
}

void BM_RawCallback(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    bool seen = false;
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(db.db, &raw);
    Dudo_SetCtxParam(raw, DUDO_P_CALLBACK_FN, (uintptr_t)OnRaw);
    Dudo_PollRegister(raw, db.poll);
    // The address of seen comes back as OnRaw's data pointer, so seen must outlive the
    // registration; raw is freed before the function returns.
    Dudo_RegisterCallback(raw, (kVM + "rux/cfgState/val/").c_str(), DUDO_CB_LIST | DUDO_CB_SUBTREE,
                          &seen);
    benchratio::Run run(state);
    for (auto _ : state) {
        // Left true from the previous pass, seen would satisfy RunUntil at once, and the pass
        // would no longer wait for its own last commit.
        seen = false;
        Commit(db, seen);
    }
    run.KeepAs("raw");
    Dudo_FreeCtx(raw);
}
BENCHMARK(BM_RawCallback)->Unit(benchmark::kMillisecond);

void BM_StatusWatches(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    cui::VM vm(kVM.c_str());
    cui::VMStatusDUDO status(db.root, &vm);
    bool seen = false;
    int configs = 0;
    status.configChanged.connect([&] { configs++; });
    // The slot assigns the comparison's result, so an intermediate annotation such as "7" leaves
    // seen false and "end" makes it true.
    status.annotationChanged.connect([&] { seen = status.GetAnnotation() == "end"; });
    benchratio::Run run(state);
    for (auto _ : state) {
        seen = false;
        Commit(db, seen);
    }
    run.CompareTo("raw", "overRaw");
    benchmark::DoNotOptimize(configs);
}
BENCHMARK(BM_StatusWatches)->Unit(benchmark::kMillisecond);

}  // namespace
