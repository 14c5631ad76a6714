// A command's round trip through the RPC layer (element written, executor's done seen, element
// removed) against a raw set of a node of the same peer and the wait for its own change
// callback, over the same connection to the responder; "x raw cpu" compares the CPU time of
// both sides (the responder's thread included). The command floor runs the same exchange as
// the command through the raw API: the element's operation and input in one commit, a raw
// callback on its status until it reads done, the element unset. The interleaved benchmark
// runs the three in turn on one peer, each on its own clocks, so that the machine's load
// during the run weighs on all three alike.
#include <benchmark/benchmark.h>

#include <functional>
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
const char kOp[] = "getVmMaxMb";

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
        Dudo_AllocCtx(db, &statusWatcher);
        Dudo_SetCtxParam(statusWatcher, DUDO_P_CALLBACK_FN, (uintptr_t)StatusTrampoline);
        Dudo_PollRegister(statusWatcher, poll);
        root = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = std::make_unique<rpc::Mgr>(root, nullptr);
    }
    ~Peer()
    {
        mgr.reset();
        root.reset();
        responder.reset();
        DudoCnx_RemoveConnection(db, cnxPath.c_str());
        Dudo_FreeCtx(statusWatcher);
        Dudo_FreeCtx(watcher);
        Dudo_FreeCtx(raw);
        Dudo_ReleaseDb(db);
        poll->Release(poll);
        Poll_Exit();
    }
    static void Trampoline(void *, void *fn, DudoUpdateInfo *) { ++*(int *)fn; }
    // The floor's status watch: done once the status node reads "done".
    struct StatusWait {
        DudoCtxH ctx;
        std::string path;
        int done;
    };
    static void StatusTrampoline(void *, void *fn, DudoUpdateInfo *)
    {
        auto *wait = static_cast<StatusWait *>(fn);
        if (Dudo_TestEqual(wait->ctx, wait->path.c_str(), "done") == 0) {
            wait->done = 1;
        }
    }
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
    DudoCtxH watcher = NULL;        // the raw side's callback
    DudoCtxH statusWatcher = NULL;  // the floor's callback
    std::string cnxPath;
    std::unique_ptr<DudoResponder> responder;
    Glib::RefPtr<dudo::Context> root;
    std::unique_ptr<rpc::Mgr> mgr;
};

// One raw set and the wait for its change callback; false when the set was refused.
bool RawSet(Peer &peer, int &calls)
{
    int wanted = calls + 1;
    if (Dudo_SetBool(peer.raw, kRawNode, wanted % 2) < 0) {
        return false;
    }
    peer.TurnUntil(calls, wanted);
    return true;
}

// The command's exchange through the raw API; false when a step was refused.
bool CommandFloor(Peer &peer)
{
    char element[DUDO_PATH_BUF_SIZE] = "";
    if (Dudo_NewArrayIndex(peer.raw, (std::string(kCmds) + "##/").c_str(), element) < 0) {
        return false;
    }
    std::string op = std::string(element) + "op/";
    Peer::StatusWait wait = {peer.statusWatcher, std::string(element) + "status/", 0};
    bool ok = Dudo_RegisterCallback(peer.statusWatcher, wait.path.c_str(), 0, &wait) >= 0;
    ok = ok && Dudo_BeginTransaction(peer.raw) >= 0;
    ok = ok && Dudo_Set(peer.raw, op.c_str(), kOp) >= 0;
    ok = ok && Dudo_SetInt(peer.raw, (op + kOp + "/in/hostMemForVms").c_str(), 4096) >= 0;
    ok = ok && Dudo_EndTransaction(peer.raw, TRUE) >= 0;
    if (ok) {
        peer.TurnUntil(wait.done, 1);
    }
    Dudo_UnregisterCallback(peer.statusWatcher, wait.path.c_str(), &wait);
    return ok && Dudo_LocalArrayUnset(peer.raw, element, TRUE) >= 0;
}

void Command(Peer &peer)
{
    int completed = 0;
    rpc::Cmd cmd = peer.mgr->NewCmd(utf::string(kCmds) + "##/", kOp);
    cmd.In("hostMemForVms") = 4096;
    cmd->mCompletedSignal.connect([&](const auto &) { completed++; });
    cmd->Invoke();
    peer.TurnUntil(completed, 1);
}

void BM_RawSetAndCallback(benchmark::State &state)
{
    Peer peer;
    int calls = 0;
    Dudo_RegisterCallback(peer.watcher, kRawNode, 0, &calls);
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!RawSet(peer, calls)) {
            state.SkipWithError("the set was refused");
            break;
        }
    }
    run.KeepAs("raw round trip");
    run.KeepCpuAs("raw round trip cpu");
    Dudo_UnregisterCallback(peer.watcher, kRawNode, &calls);
}
BENCHMARK(BM_RawSetAndCallback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_CommandFloor(benchmark::State &state)
{
    Peer peer;
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!CommandFloor(peer)) {
            state.SkipWithError("a step of the exchange was refused");
            break;
        }
    }
    run.KeepAs("command floor");
    run.KeepCpuAs("command floor cpu");
    run.CompareTo("raw round trip", "x raw");
    run.CompareCpuTo("raw round trip cpu", "x raw cpu");
}
BENCHMARK(BM_CommandFloor)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_CommandRoundTrip(benchmark::State &state)
{
    Peer peer;
    benchratio::Run run(state);
    for (auto _ : state) {
        Command(peer);
    }
    run.CompareTo("raw round trip", "x raw");
    run.CompareCpuTo("raw round trip cpu", "x raw cpu");
    run.CompareTo("command floor", "x floor");
    run.CompareCpuTo("command floor cpu", "x floor cpu");
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The three in turn on one peer, the first of each iteration taking turns; a sample is an
// iteration, each side's figure its median.
void BM_Interleaved(benchmark::State &state)
{
    Peer peer;
    int calls = 0;
    Dudo_RegisterCallback(peer.watcher, kRawNode, 0, &calls);
    benchratio::Turns turns(state);
    struct Side {
        const char *name;
        std::function<bool()> round;
    };
    const Side sides[] = {
        {"cmd", [&] { return Command(peer), true; }},
        {"raw", [&] { return RawSet(peer, calls); }},
        {"floor", [&] { return CommandFloor(peer); }},
    };
    size_t first = 0;
    for (auto _ : state) {
        bool ok = true;
        for (size_t i = 0; i < 3 && ok; i++) {
            const Side &side = sides[(first + i) % 3];
            ok = turns.Take(side.name, 1, side.round);
        }
        turns.EndSample();
        first = (first + 1) % 3;
        if (!ok) {
            state.SkipWithError("a raw step was refused");
            break;
        }
    }
    turns.Report();
    turns.Compare("cmd", "raw", "cmd/raw");
    turns.Compare("cmd", "floor", "cmd/floor");
    turns.Compare("floor", "raw", "floor/raw");
    Dudo_UnregisterCallback(peer.watcher, kRawNode, &calls);
}
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
