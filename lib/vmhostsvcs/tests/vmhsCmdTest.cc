#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfThreads.h"
#include "vmhsFixture.h"

namespace {

struct Call {
    std::string opPath;
    std::string current;
};
std::vector<Call> gCalls;

void Record(DudoCtxH ctx, const char *opPath)
{
    char current[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, current);
    gCalls.push_back({opPath, current});
    VMHSCmd_SetDone(ctx, opPath);
}

// Worker handlers that hold until the test opens the gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
} gGate;

void PassGate()
{
    std::unique_lock<std::mutex> lock(gGate.mutex);
    gGate.waiting++;
    gGate.cv.notify_all();
    gGate.cv.wait(lock, [] { return gGate.open; });
    gGate.waiting--;
}

void WaitAtGate(DudoCtxH ctx, const char *opPath)
{
    PassGate();
    VMHSCmd_SetDone(ctx, opPath);
}

class VMHSCmdTest : public VMHSTest {
protected:
    void SetUp() override
    {
        gCalls.clear();
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        // The disk ops these cases bind belong to this registry alone.
        for (const char *op : {"getDiskInfo", "createDisk", "cloneDisk"}) {
            std::string name = std::string("util/disk/cmd/##/op/") + op;
            ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(state->hostCmds, name.c_str()));
        }
        ASSERT_EQ(DUDO_S_OK, VMHSCmd_Create(state->ctx, state, &registry));
        ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetPath(registry, hostRoot.c_str()));
        disk = hostRoot + "util/disk/";
    }
    void TearDown() override
    {
        VMHSCmd_Destroy(registry);
        VMHSTest::TearDown();
    }
    int32 Callbacks() { return Dudo_CountCtxCallbacks(db, VMHSCmd_GetCtx(registry)); }
    bool Finished(const std::string &cmd)
    {
        std::string status = Get(cmd + "status");
        return status == "done" || status == "error";
    }

    VMHSCmdCtx *registry = NULL;
    std::string disk;
};

TEST_F(VMHSCmdTest, OneCallbackPerTable)
{
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 Record, FALSE, FALSE));
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/createDisk",
                                                 Record, FALSE, FALSE));
    EXPECT_EQ(1, Callbacks());
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/vm/cmd/##/op/deleteVM", Record,
                                                 FALSE, FALSE));
    EXPECT_EQ(2, Callbacks());
    EXPECT_EQ(DUDO_S_FALSE, VMHSCmd_Unregister(registry, "util/disk/cmd/##/op/cloneDisk"));
    EXPECT_EQ(DUDO_S_FALSE, VMHSCmd_Unregister(registry, "util/file/cmd/##/op/ls"));
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_Unregister(registry, "util/disk/cmd/##/op/getDiskInfo"));
    EXPECT_EQ(2, Callbacks());
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_Unregister(registry, "util/disk/cmd/##/op/createDisk"));
    EXPECT_EQ(1, Callbacks());
}

// Ops registered at once are the table's ops as if registered one by one: one callback for
// the table, each op runs at its own op path, and a name bound already stops the rest.
TEST_F(VMHSCmdTest, OpsRegisteredAtOnceJoinTheirTable)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/cloneDisk", Record,
                                                 FALSE, FALSE));
    const VMHSCmdBinding binding = {FALSE, Record, NULL, NULL};
    const VMHSCmdOp ops[] = {{"getDiskInfo", binding, FALSE, FALSE},
                             {"cloneDisk", binding, FALSE, FALSE},
                             {"createDisk", binding, FALSE, FALSE}};
    EXPECT_EQ(DUDO_E_EXISTS, VMHSCmd_RegisterOps(registry, "util/disk/cmd/##/op", ops, 3));
    EXPECT_EQ(1, Callbacks());
    EXPECT_EQ(DUDO_S_FALSE, VMHSCmd_Unregister(registry, "util/disk/cmd/##/op/createDisk"));
    std::string cmd = Issue(disk, "getDiskInfo");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ(1u, gCalls.size());
    EXPECT_EQ(cmd + "op/getDiskInfo/", gCalls[0].opPath);
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "util/vm/cmd/##/op", ops + 2, 1));
    EXPECT_EQ(2, Callbacks());
    EXPECT_EQ(DUDO_S_OK, VMHSCmd_Unregister(registry, "util/vm/cmd/##/op/createDisk"));
    EXPECT_EQ(1, Callbacks());
}

// Ops of one table registered in turn share it and its callback; the same table below another
// current path, or once its last op left, is a table of its own with its own callback.
TEST_F(VMHSCmdTest, OpsRegisteredInTurnShareTheirTable)
{
    const std::string vm = hostRoot + "util/vm/";
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(state->hostCmds, "util/vm/cmd/##/op/readVMCfg"));
    const VMHSCmdBinding binding = {FALSE, Record, NULL, NULL};
    const VMHSCmdOp ops[] = {{"getDiskInfo", binding, FALSE, FALSE},
                             {"createDisk", binding, FALSE, FALSE},
                             {"readVMCfg", binding, FALSE, FALSE}};
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetPath(registry, disk.c_str()));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "cmd/##/op", ops, 1));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "cmd/##/op", ops + 1, 1));
    EXPECT_EQ(1, Callbacks());
    EXPECT_EQ(DUDO_E_EXISTS, VMHSCmd_RegisterOps(registry, "cmd/##/op", ops + 1, 1));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetPath(registry, vm.c_str()));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "cmd/##/op", ops, 1));
    EXPECT_EQ(2, Callbacks());
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(registry, "cmd/##/op/getDiskInfo"));
    EXPECT_EQ(1, Callbacks());
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "cmd/##/op", ops + 2, 1));
    EXPECT_EQ(2, Callbacks());
    std::string onDisk = Issue(disk, "createDisk");
    std::string onVM = Issue(vm, "readVMCfg");
    ASSERT_TRUE(RunUntil([&] { return Finished(onDisk) && Finished(onVM); }));
    std::set<std::string> ran;
    for (const Call &call : gCalls) {
        ran.insert(call.opPath);
    }
    EXPECT_EQ(2u, gCalls.size());
    EXPECT_EQ((std::set<std::string>{onDisk + "op/createDisk/", onVM + "op/readVMCfg/"}), ran);
}

// A table of many ops, registered at once and one by one, finds each of them by its name after
// others left it and while names come back: a removal hides none of the ops that share its
// name's probe (a bound name stays refused and runs), and a removed name is free again and
// runs nothing.
TEST_F(VMHSCmdTest, ManyOpsAreFoundByNameAfterRemovals)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(state->hostCmds, "util/disk/cmd/##/op/renameDisk"));
    // As many as fill half of a table's index, where most names share a probe with others.
    constexpr int kOps = 128;
    std::vector<std::string> names;
    for (int i = 0; i < kOps; i++) {
        names.push_back("op" + std::to_string(i));
    }
    // Ops the schema knows, among the others: one removed and bound again, two kept, one removed.
    names[10] = "getDiskInfo";
    names[35] = "createDisk";
    names[60] = "cloneDisk";
    names[61] = "renameDisk";
    const VMHSCmdBinding binding = {FALSE, Record, NULL, NULL};
    std::vector<VMHSCmdOp> ops;
    for (int i = 0; i < 40; i++) {
        ops.push_back({names[i].c_str(), binding, FALSE, FALSE});
    }
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterOps(registry, "util/disk/cmd/##/op", ops.data(), 40));
    for (int i = 40; i < kOps; i++) {
        ASSERT_EQ(DUDO_S_OK,
                  VMHSCmd_RegisterHandler(registry, ("util/disk/cmd/##/op/" + names[i]).c_str(),
                                          Record, FALSE, FALSE));
    }
    std::set<std::string> bound;
    for (int i = 0; i < kOps; i++) {
        if (i % 3 == 1) {
            ASSERT_EQ(DUDO_S_OK,
                      VMHSCmd_Unregister(registry, ("util/disk/cmd/##/op/" + names[i]).c_str()));
        } else {
            bound.insert(names[i]);
        }
    }
    for (int i = 0; i < kOps; i++) {
        SCOPED_TRACE(names[i]);
        const VMHSCmdOp op = {names[i].c_str(), binding, FALSE, FALSE};
        bool wasBound = bound.count(names[i]) != 0;
        if (i < 40 || wasBound) {
            EXPECT_EQ(wasBound ? DUDO_E_EXISTS : DUDO_S_OK,
                      VMHSCmd_RegisterOps(registry, "util/disk/cmd/##/op", &op, 1));
            bound.insert(names[i]);
        }
    }
    EXPECT_EQ(1, Callbacks());
    ASSERT_EQ(0u, bound.count("renameDisk"));
    const std::string removed = Issue(disk, "renameDisk");
    std::set<std::string> expected;
    for (const char *op : {"getDiskInfo", "createDisk", "cloneDisk"}) {
        expected.insert(Issue(disk, op) + "op/" + op + "/");
    }
    ASSERT_TRUE(RunUntil([&] { return gCalls.size() >= expected.size(); }));
    std::set<std::string> ran;
    for (const Call &call : gCalls) {
        ran.insert(call.opPath);
    }
    EXPECT_EQ(expected, ran);
    EXPECT_EQ(expected.size(), gCalls.size());
    EXPECT_EQ("", Get(removed + "status"));
}

TEST_F(VMHSCmdTest, AnOpRunsOnceAtItsOpPath)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 Record, FALSE, FALSE));
    std::string cmd = Issue(disk, "getDiskInfo");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    std::string marker = Issue(disk, "getDiskInfo");  // delivered after the first's status
    ASSERT_TRUE(RunUntil([&] { return Finished(marker); }));
    ASSERT_EQ(2u, gCalls.size());
    EXPECT_EQ(marker + "op/getDiskInfo/", gCalls[1].opPath);
    EXPECT_EQ(cmd + "op/getDiskInfo/", gCalls[0].opPath);
    EXPECT_EQ(gCalls[0].opPath, gCalls[0].current);
    EXPECT_EQ("done", Get(cmd + "status"));
}

// Ops that are not registered, unset or set to nothing run no handler and get no status.
TEST_F(VMHSCmdTest, OtherWritesRunNothing)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 Record, FALSE, FALSE));
    std::string unknown = Issue(disk, "createDisk");
    std::string unset = NewCmd(disk);
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (unset + "op").c_str()));
    std::string marker = Issue(disk, "getDiskInfo");  // delivered after the others
    ASSERT_TRUE(RunUntil([&] { return Finished(marker); }));
    EXPECT_EQ(1u, gCalls.size());
    EXPECT_EQ("", Get(unknown + "status"));
    EXPECT_EQ("", Get(unset + "status"));
}

// A command that must run as its issuer, and whose issuer is unknown, fails without running.
TEST_F(VMHSCmdTest, ImpersonatingCommandWithoutIssuerFails)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 Record, TRUE, FALSE));
    std::string cmd = Issue(disk, "getDiskInfo");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(VMHSCmdTest, TheEleventhWorkerIsRefused)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 WaitAtGate, FALSE, TRUE));
    gGate.open = false;
    std::vector<std::string> cmds;
    for (int i = 0; i < 10; i++) {
        cmds.push_back(Issue(disk, "getDiskInfo"));
    }
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        return gGate.waiting == 10;
    }));
    std::string refused = Issue(disk, "getDiskInfo");
    ASSERT_TRUE(RunUntil([&] { return Finished(refused); }));
    EXPECT_EQ("error", Get(refused + "status"));
    EXPECT_EQ("-43", Get(refused + "status/error/errCode"));
    EXPECT_NE(std::string::npos,
              Get(refused + "status/error/errMsg").find("Too many concurrent operations"));
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
    }
    gGate.cv.notify_all();
    for (const std::string &cmd : cmds) {
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("done", Get(cmd + "status"));
    }
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> hold(state->workerLock);
        return state->workerCount == 0;
    }));
    std::string next = Issue(disk, "getDiskInfo");
    ASSERT_TRUE(RunUntil([&] { return Finished(next); }));
    EXPECT_EQ("done", Get(next + "status"));
}

// The process's exit cannot cut a running command short: it waits for the command's end and
// joins its worker, which leaves nothing of the command running.
TEST_F(VMHSCmdTest, ExitJoinsTheWorkersOfRunningCommands)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(registry, "util/disk/cmd/##/op/getDiskInfo",
                                                 WaitAtGate, FALSE, TRUE));
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = false;
    }
    std::vector<std::string> cmds = {Issue(disk, "getDiskInfo"), Issue(disk, "getDiskInfo")};
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        return gGate.waiting == 2;
    }));
    std::thread exiting(CFThreads_StopAll);
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
    }
    gGate.cv.notify_all();
    exiting.join();
    {
        std::lock_guard<std::mutex> hold(state->workerLock);
        EXPECT_EQ(0, state->workerCount);  // at once: the workers were joined
    }
    for (const std::string &cmd : cmds) {
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("done", Get(cmd + "status"));
    }
}

// A VM command that reads its record after the gate opens.
std::string gSeenRoot;

void WaitThenReadVM(DudoCtxH ctx, const char *opPath, void *data)
{
    PassGate();
    gSeenRoot = static_cast<VMHSVM *>(data)->root;
    VMHSCmd_SetDone(ctx, opPath);
}

// Unmanaging a VM while one of its commands runs on a worker: the record stays until the
// command ends, then the sweep frees it.
TEST_F(VMHSCmdTest, AnUnmanagedVMsRecordOutlivesItsRunningCommand)
{
    std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, root));
    VMHSVM *vm = VMHSFindVM(state, root);
    ASSERT_NE(nullptr, vm);
    const char *op = "cmd/##/op/changeVirtualHW";
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_Unregister(vm->cmds, op));
    ASSERT_EQ(DUDO_S_OK,
              VMHSCmd_RegisterHandlerData(vm->cmds, op, WaitThenReadVM, FALSE, TRUE, vm));
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = false;
    }
    gSeenRoot.clear();
    std::string cmd = Issue(root, "changeVirtualHW");
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        return gGate.waiting == 1;
    }));
    ASSERT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, root, TRUE));
    AwaitSweep();
    {
        SyncRecMutex_Lock(&state->vmLock);
        bool kept = state->vms.count(root) == 1;
        SyncRecMutex_Unlock(&state->vmLock);
        EXPECT_TRUE(kept);
    }
    // A further command of the VM is refused while it is being released.
    std::string refused = Issue(root, "changeVirtualHW");
    ASSERT_TRUE(RunUntil([&] { return Finished(refused); }));
    EXPECT_EQ("error", Get(refused + "status"));
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
    }
    gGate.cv.notify_all();
    ASSERT_TRUE(RunUntil([&] {
        SyncRecMutex_Lock(&state->vmLock);
        bool gone = state->vms.empty();
        SyncRecMutex_Unlock(&state->vmLock);
        return gone;
    }));
    EXPECT_EQ(root, gSeenRoot);
}

// A deferred shut-down leaves the state to the sweep, which frees it after the last worker.
TEST_F(VMHSCmdTest, DeferredShutdownWaitsForTheLastWorker)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetPath(state->hostCmds, hostRoot.c_str()));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_RegisterHandler(state->hostCmds, "util/disk/cmd/##/op/createDisk",
                                                 WaitAtGate, FALSE, TRUE));
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = false;
    }
    std::string cmd = Issue(disk, "createDisk");
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        return gGate.waiting == 1;
    }));
    VMHSCmd_Destroy(registry);
    registry = NULL;
    int32 callbacks = Dudo_CountDbCallbacks(db);
    VMHS_Shutdown(state, TRUE);
    state = NULL;
    EXPECT_EQ(callbacks, Dudo_CountDbCallbacks(db));  // nothing freed yet
    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
    }
    gGate.cv.notify_all();
    ASSERT_TRUE(RunUntil([&] { return Dudo_CountDbCallbacks(db) < callbacks; }));
    EXPECT_EQ("done", Get(cmd + "status"));
}

// Status writers on a command element made by the test.
class VMHSStatusTest : public VMHSCmdTest {
protected:
    void SetUp() override
    {
        VMHSCmdTest::SetUp();
        cmd = NewCmd(disk);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "getDiskInfo"));
        opPath = cmd + "op/getDiskInfo/";
    }

    std::string cmd;
    std::string opPath;
};

TEST_F(VMHSStatusTest, ProgressKeepsPercentAndMessage)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, opPath.c_str(), 10));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, opPath.c_str(), 10));
    EXPECT_EQ("10", Get(cmd + "status/inProgress/percentDone"));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, opPath.c_str(), 20));
    // A message alone leaves the percentage as it was.
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgressMsg(ctx, opPath.c_str(), "copying"));
    EXPECT_EQ("inProgress", Get(cmd + "status"));
    EXPECT_EQ("20", Get(cmd + "status/inProgress/percentDone"));
    EXPECT_EQ("copying", Get(cmd + "status/inProgress/statusMessage"));
}

TEST_F(VMHSStatusTest, ErrorCarriesCodeAndText)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetError(ctx, opPath.c_str(), -6, "%s", "x"));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-6", Get(cmd + "status/error/errCode"));
    EXPECT_EQ("x", Get(cmd + "status/error/errMsg"));
}

TEST_F(VMHSStatusTest, AFinalStatusIsNeverOverwritten)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, opPath.c_str()));
    ASSERT_EQ(DUDO_S_OK, VMHS_CompleteCmd(ctx, opPath.c_str(), -1, "late"));
    EXPECT_EQ("done", Get(cmd + "status"));
}

TEST_F(VMHSStatusTest, CompleteCmdFinishesAnOpenCommand)
{
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, opPath.c_str(), 50));
    ASSERT_EQ(DUDO_S_OK, VMHS_CompleteCmd(ctx, opPath.c_str(), -14, "broken"));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-14", Get(cmd + "status/error/errCode"));
    EXPECT_EQ("broken", Get(cmd + "status/error/errMsg"));
}

// Inside the caller's transaction the writers neither commit nor abort it.
TEST_F(VMHSStatusTest, TheCallersTransactionStaysOpen)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetProgress(ctx, opPath.c_str(), 5));
    ASSERT_EQ(DUDO_S_OK, VMHSCmd_SetDone(ctx, opPath.c_str()));
    ASSERT_EQ(DUDO_S_OK, VMHS_CompleteCmdCode(ctx, opPath.c_str(), 0));
    EXPECT_EQ(0, Dudo_NotInTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("done", Get(cmd + "status"));
}

TEST_F(VMHSStatusTest, NewRequestMessageErrorKeepsItsText)
{
    const std::string hints = "/user/hintsState/";
    char rel[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, hints.c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", rel));
    char req[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, req));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "new", req));
    ASSERT_EQ(DUDO_S_OK, VMHS_CompleteNewRequest(ctx, req, DUDO_E_MESSAGE, "prepared"));
    std::string r = req;
    EXPECT_EQ("error", Get(r + "status"));
    EXPECT_EQ("errorText", Get(r + "status/error/id"));
    EXPECT_EQ("prepared", Get(r + "status/error/text"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, (hints + "new").c_str()));
}

}  // namespace
