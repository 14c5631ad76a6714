// A window transaction moving 32 clipped windows, written and fenced, against a raw DUDO
// commit of the same nodes with the same fence; a responder plays the VM process and answers
// each fence request.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "benchRatio.h"
#include "cuiMksWindowMgrDUDO.h"
#include "cuiTestDb.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kMks = kVM + "mks/";
const int kWindows = 32;

// The VM process's side: each fence request comes back as the fence event.
struct Responder {
    explicit Responder(ombrix::test::CuiTestDb &db)
    {
        Dudo_AllocCtx(db.db, &ctx);
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)OnRequest);
        Dudo_PollRegister(ctx, db.poll);
        Dudo_RegisterCallback(ctx, (kMks + "window/fence/request").c_str(), DUDO_CB_LIST, ctx);
        Dudo_RegisterCallback(ctx, (kMks + "window/fence/event").c_str(), DUDO_CB_LIST, &lastEvent);
    }
    ~Responder() { Dudo_FreeCtx(ctx); }
    static void OnRequest(void *, void *data, DudoUpdateInfo *updates)
    {
        for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
            if (u->value == nullptr) {
                continue;
            }
            if (strstr(u->path, "/request") != nullptr) {
                Dudo_Set(static_cast<DudoCtxH>(data), (kMks + "window/fence/event").c_str(),
                         u->value);
            } else {
                *static_cast<long *>(data) = strtol(u->value, nullptr, 10);
            }
        }
    }
    DudoCtxH ctx = nullptr;
    long lastEvent = -1;
};

cui::Rect Moved(int window, int step, int width)
{
    const int left = window * 10 + step % 100;
    return cui::Rect{left, 0, left + width, 100};
}

void SetInt(DudoCtxH ctx, const std::string &path, int value)
{
    Dudo_Set(ctx, path.c_str(), std::to_string(value).c_str());
}

void RawCommit(DudoCtxH ctx, int fence, int step)
{
    Dudo_BeginTransaction(ctx);
    SetInt(ctx, kMks + "window/fence/request", fence);
    for (int w = 0; w < kWindows; w++) {
        const std::string p = kMks + "window/#" + std::to_string(w) + "/";
        const cui::Rect src = Moved(w, step, 64);
        const cui::Rect dst = Moved(w, step, 64);
        const int *srcSides = &src.left;
        const int *dstSides = &dst.left;
        const char *sides[] = {"left", "top", "right", "bottom"};
        for (int i = 0; i < 4; i++) {
            SetInt(ctx, p + "source/rect/" + sides[i], srcSides[i]);
        }
        SetInt(ctx, p + "source/screenId", 0);
        for (int i = 0; i < 4; i++) {
            SetInt(ctx, p + "dest/rect/" + sides[i], dstSides[i]);
        }
        SetInt(ctx, p + "dest/hostWindow/windowId", 1);
        SetInt(ctx, p + "dest/hostWindow/surfaceId", w);
        SetInt(ctx, p + "dest/hostWindow/generation", 0);
        Dudo_Set(ctx, (p + "dest/clipRegion").c_str(), cui::FormatClipRegion({dst, dst}).c_str());
        SetInt(ctx, p + "groupId", -1);
        Dudo_Set(ctx, (p + "flags/enableMouse").c_str(), "1");
    }
    Dudo_EndTransaction(ctx, TRUE);
}

void BM_RawCommit(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    db.Set(kMks + "present", "1");
    Responder responder(db);
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(db.db, &raw);
    int fence = 1;
    benchratio::Run run(state);
    for (auto _ : state) {
        fence++;
        RawCommit(raw, fence, fence);
        db.RunUntil([&] { return responder.lastEvent == fence; });
    }
    run.KeepAs("raw");
    Dudo_FreeCtx(raw);
}
BENCHMARK(BM_RawCommit)->Unit(benchmark::kMillisecond);

void BM_WindowTransaction(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    db.Set(kMks + "present", "1");
    Responder responder(db);
    cui::MKSWindowMgrDUDO mgr(db.root, kVM.c_str());
    for (int w = 0; w < kWindows; w++) {
        mgr.CreateMKSWindow();
    }
    int step = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        step++;
        bool done = false;
        cui::MKSWindowTransaction *t = mgr.BeginTransaction();
        for (int w = 0; w < kWindows; w++) {
            const cui::Rect r = Moved(w, step, 64);
            t->SetSource(w, {r, 0});
            t->SetDestination(w, {r, 1, w});
            t->SetDestClipRegion(w, {r, r});
        }
        mgr.CommitTransaction(t, cui::AbortSlot(), [&] { done = true; });
        db.RunUntil([&] { return done; });
    }
    run.CompareTo("raw", "xRaw");
}
BENCHMARK(BM_WindowTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
