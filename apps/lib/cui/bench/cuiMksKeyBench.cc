// Key events are the console's hot path: SendKey's command against a raw DUDO commit of the
// same nodes in a new command element; a responder plays the VM process and answers each
// command done, and each iteration waits for that answer.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "benchRatio.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "dudoLayoutMgr.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kMks = kVM + "mks/";
const int kKeys = 10000;

// The VM process's side: every new command is answered done at once.
struct Responder {
    explicit Responder(ombrix::test::CuiTestDb &db)
    {
        Dudo_AllocCtx(db.db, &ctx);
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)OnCommand);
        Dudo_PollRegister(ctx, db.poll);
        Dudo_RegisterCallback(ctx, (kMks + "cmd/##/op").c_str(), DUDO_CB_LIST, this);
    }
    ~Responder() { Dudo_FreeCtx(ctx); }
    static void OnCommand(void *, void *data, DudoUpdateInfo *updates)
    {
        auto *self = static_cast<Responder *>(data);
        for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
            char status[DUDO_PATH_BUF_SIZE];
            if (u->action == DUDO_ACTION_SET && u->value != nullptr && u->value[0] != '\0' &&
                Dudo_JoinPath(u->path, "../status", status) >= 0) {
                Dudo_Set(self->ctx, status, "done");
                self->answered++;
            }
        }
    }
    DudoCtxH ctx = nullptr;
    long answered = 0;
};

void RawSendKey(DudoCtxH ctx, int code)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    Dudo_BeginTransaction(ctx);
    Dudo_NewArrayIndex(ctx, (kMks + "cmd/##/").c_str(), rel);
    Dudo_GetAbsPath(ctx, rel, abs);
    std::string element = abs;
    element += element.back() == '/' ? "" : "/";
    const std::string in = element + "op/kblrSendKey/in/";
    Dudo_Set(ctx, (element + "op").c_str(), "kblrSendKey");
    Dudo_Set(ctx, (in + "usagePage").c_str(), "7");
    Dudo_Set(ctx, (in + "usageCode").c_str(), std::to_string(code).c_str());
    Dudo_Set(ctx, (in + "down").c_str(), "1");
    Dudo_EndTransaction(ctx, TRUE);
}

void BM_RawSendKey(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    Responder responder(db);
    DudoCtxH raw = nullptr;
    Dudo_AllocCtx(db.db, &raw);
    benchratio::Run run(state);
    for (auto _ : state) {
        long before = responder.answered;
        RawSendKey(raw, int(before % 200));
        db.RunUntil([&] { return responder.answered > before; });
    }
    run.KeepAs("raw");
    Dudo_FreeCtx(raw);
}
BENCHMARK(BM_RawSendKey)->Iterations(kKeys)->Unit(benchmark::kMicrosecond);

void BM_SendKey(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    dudoLayout::rpc::Mgr rpc(cui::NewCtx(), nullptr);
    cui::SetRpcMgr(&rpc);
    Responder responder(db);
    {
        cui::VM vm(kVM.c_str());
        cui::MKS mks(nullptr, &vm);
        long sent = 0;
        benchratio::Run run(state);
        for (auto _ : state) {
            bool done = false;
            mks.SendKey(7 | uint32(sent++ % 200) << 16, true, {}, [&] { done = true; });
            db.RunUntil([&] { return done; });
        }
        run.CompareTo("raw", "xRaw");
    }
    cui::SetRpcMgr(nullptr);
}
BENCHMARK(BM_SendKey)->Iterations(kKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
