// A command's round trip through the RPC layer (element written, executor's done seen, element
// removed) against a raw set of a node of the same peer and the wait for its own change
// callback, over the same connection to the responder; "x raw cpu" compares the CPU time of
// both sides (the responder's thread included).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "benchRatio.h"
#include "dudoLayoutMgr.h"
#include "dudoResponder.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "unicode.h"

namespace {

using ombrix::test::DudoResponder;
namespace rpc = dudoLayout::rpc;

const char kCmds[] = "/host2/#r/util/memory/cmd/";
const char kRawNode[] = "/user/hintsState/req/#b1/val/hideAll/";

// The requester's database with the responder's trees mounted over a connection.
struct Peer {
    Peer()
    {
        Unicode_Init(0, NULL, NULL);
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        Dudo_AllocDb(&db);
        Dudo_AllocCtx(db, &raw);
        responder = std::make_unique<DudoResponder>();
        responder->ServeCommands(kCmds);
        responder->Script("getVmMaxMb",
                          {DudoResponder::CmdDone({{"op/getVmMaxMb/out/vmMaxMb", "2048"}})});
        cnxPath = responder->Attach(db, poll, POLL_CLASS_MAIN, raw, "requester");
        Dudo_AllocCtx(db, &watcher);
        Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
        Dudo_PollRegister(watcher, poll);
        root = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = std::make_unique<rpc::Mgr>(root, nullptr);
    }
    ~Peer()
    {
        mgr.reset();
        root.reset();
        responder.reset();
        DudoCnx_RemoveConnection(db, cnxPath.c_str());
        Dudo_FreeCtx(watcher);
        Dudo_FreeCtx(raw);
        Dudo_ReleaseDb(db);
        poll->Release(poll);
        Poll_Exit();
    }
    static void Trampoline(void *, void *fn, DudoUpdateInfo *) { ++*(int *)fn; }
    void TurnUntil(const int &calls, int wanted)
    {
        while (calls < wanted) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
        }
    }

    IDudoPoll *poll = NULL;
    DudoDbH db = NULL;
    DudoCtxH raw = NULL;
    DudoCtxH watcher = NULL;  // the raw side's callback
    std::string cnxPath;
    std::unique_ptr<DudoResponder> responder;
    Glib::RefPtr<dudo::Context> root;
    std::unique_ptr<rpc::Mgr> mgr;
};

void BM_RawSetAndCallback(benchmark::State &state)
{
    Peer peer;
    int calls = 0;
    Dudo_RegisterCallback(peer.watcher, kRawNode, 0, &calls);
    benchratio::Run run(state);
    for (auto _ : state) {
        int wanted = calls + 1;
        if (Dudo_SetBool(peer.raw, kRawNode, wanted % 2) < 0) {
            state.SkipWithError("the set was refused");
            break;
        }
        peer.TurnUntil(calls, wanted);
    }
    run.KeepAs("raw round trip");
    run.KeepCpuAs("raw round trip cpu");
    Dudo_UnregisterCallback(peer.watcher, kRawNode, &calls);
}
BENCHMARK(BM_RawSetAndCallback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_CommandRoundTrip(benchmark::State &state)
{
    Peer peer;
    benchratio::Run run(state);
    for (auto _ : state) {
        int completed = 0;
        rpc::Cmd cmd = peer.mgr->NewCmd(utf::string(kCmds) + "##/", "getVmMaxMb");
        cmd.In("hostMemForVms") = 4096;
        cmd->mCompletedSignal.connect([&](const auto &) { completed++; });
        cmd->Invoke();
        peer.TurnUntil(completed, 1);
    }
    run.CompareTo("raw round trip", "x raw");
    run.CompareCpuTo("raw round trip cpu", "x raw cpu");
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
