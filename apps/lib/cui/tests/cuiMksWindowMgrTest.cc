// The console windows against the VM process stand-in, which logs every window transaction it
// receives (its fence and the windows it touched) and answers it with its fence.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "cuiMksWindowMgrDUDO.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDb.h"
#include "logCapture.h"

namespace {

// How one commit ended.
struct Outcome {
    int done = 0;
    int aborted = 0;
    std::string error;
    cui::AbortSlot abortSlot()
    {
        return [this](bool, const cui::Error &e) {
            aborted++;
            error = e.what();
        };
    }
    cui::DoneSlot doneSlot()
    {
        return [this] { done++; };
    }
};

const cui::MKSWindowSource kSource = {{0, 0, 640, 480}, 0};
const cui::MKSWindowDest kDest = {{10, 20, 650, 500}, 7, 3};

class CuiMksWindowMgrTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        mgr.reset();
        CuiRunningVMTest::TearDown();
    }
    void Run(const std::vector<std::string> &switches = {})
    {
        ManageVM(switches);
        PowerOn();
        mgr = std::make_unique<cui::MKSWindowMgrDUDO>(root, vmRoot.c_str());
    }
    // A window with a source and a destination, committed and fenced.
    int ShownWindow()
    {
        int id = mgr->CreateMKSWindow();
        Outcome o;
        cui::MKSWindowTransaction *t = mgr->BeginTransaction();
        t->SetSource(id, kSource);
        t->SetDestination(id, kDest);
        mgr->CommitTransaction(t, o.abortSlot(), o.doneSlot());
        EXPECT_TRUE(RunUntil([&] { return o.done + o.aborted > 0; }));
        EXPECT_EQ(1, o.done) << o.error;
        return id;
    }
    std::string Window(int id, const std::string &rel)
    {
        return Get(vmRoot + "mks/window/#" + std::to_string(id) + "/" + rel);
    }
    bool WindowIsSet(int id)
    {
        const std::string path = vmRoot + "mks/window/#" + std::to_string(id) + "/";
        return Dudo_IsUnset(ctx, path.c_str()) == 0;
    }
    bool WaitFor(Outcome &o)
    {
        return RunUntil([&] { return o.done + o.aborted > 0; });
    }

    std::unique_ptr<cui::MKSWindowMgrDUDO> mgr;
};

TEST_F(CuiMksWindowMgrTest, WindowIdsKeepZeroForInputAndGrowPast32)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    EXPECT_EQ(1, mgr->CreateMKSWindowWantsInput(false));
    EXPECT_EQ(0, mgr->CreateMKSWindowWantsInput(true));
    EXPECT_EQ(2, mgr->CreateMKSWindow());
    for (int expected = 3; expected < 33; expected++) {
        ASSERT_EQ(expected, mgr->CreateMKSWindow());
    }
    EXPECT_EQ(33, mgr->CreateMKSWindow());
    mgr->DestroyMKSWindow(1);
    EXPECT_EQ(1, mgr->CreateMKSWindowWantsInput(false));
    EXPECT_EQ(0, mgr->CreateMKSWindowGroup());
    EXPECT_EQ(1, mgr->CreateMKSWindowGroup());
}

TEST_F(CuiMksWindowMgrTest, ThirtyThreeWindowsTheLastOneIs32)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    int last = -1;
    for (int i = 0; i < 33; i++) {
        last = mgr->CreateMKSWindow();
    }
    EXPECT_EQ(32, last);
}

TEST_F(CuiMksWindowMgrTest, FenceIdsCountFromTwoAndEachTransactionIsOneWrite)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int id = ShownWindow();
    EXPECT_TRUE(Logged("window transaction fence 2: #0=set"));
    EXPECT_EQ("640", Window(id, "source/rect/right"));
    EXPECT_EQ("7", Window(id, "dest/hostWindow/windowId"));
    EXPECT_EQ("3", Window(id, "dest/hostWindow/surfaceId"));
    EXPECT_EQ("-1", Window(id, "groupId"));
    EXPECT_EQ("1", Window(id, "flags/enableMouse"));

    Outcome o;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->Rebind(id);
    t->SetEnableMouse(id, false);
    mgr->CommitTransaction(t, o.abortSlot(), o.doneSlot());
    ASSERT_TRUE(WaitFor(o));
    EXPECT_EQ(1, o.done);
    EXPECT_TRUE(Logged("window transaction fence 3: #0=set"));
    EXPECT_EQ("1", Window(id, "dest/hostWindow/generation"));
    EXPECT_EQ("0", Window(id, "flags/enableMouse"));
    EXPECT_FALSE(mgr->GetEnableMouse(id));
}

TEST_F(CuiMksWindowMgrTest, NestedCommitsGoOutTogetherAtTheOuterOne)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int a = mgr->CreateMKSWindow();
    const int b = mgr->CreateMKSWindow();
    Outcome inner, outer;
    cui::MKSWindowTransaction *t1 = mgr->BeginTransaction();
    cui::MKSWindowTransaction *t2 = mgr->BeginTransaction();
    EXPECT_EQ(t1, t2);
    t2->SetSource(b, kSource);
    t2->SetDestination(b, kDest);
    mgr->CommitTransaction(t2, inner.abortSlot(), inner.doneSlot());
    t1->SetSource(a, kSource);
    t1->SetDestination(a, kDest);
    // The records change only when the transaction is sent.
    EXPECT_EQ(-1, mgr->GetSource(b).screenId);
    AwaitLoopPasses();
    EXPECT_FALSE(LoggedStart("window transaction fence 2"));
    mgr->CommitTransaction(t1, outer.abortSlot(), outer.doneSlot());
    ASSERT_TRUE(RunUntil([&] { return inner.done + outer.done == 2; }));
    EXPECT_TRUE(Logged("window transaction fence 2: #0=set #1=set"));
    EXPECT_EQ(0, mgr->GetSource(b).screenId);
}

TEST_F(CuiMksWindowMgrTest, ACommitWhileOneIsInFlightWaitsForItsFence)
{
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.windowFault=1:noFence"}));
    const int a = mgr->CreateMKSWindow();
    Outcome first, second;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetSource(a, kSource);
    t->SetDestination(a, kDest);
    mgr->CommitTransaction(t, first.abortSlot(), first.doneSlot());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("window transaction 1: fence 2 left"); }));
    t = mgr->BeginTransaction();
    t->SetEnableMouse(a, false);
    mgr->CommitTransaction(t, second.abortSlot(), second.doneSlot());
    AwaitLoopPasses();
    EXPECT_FALSE(LoggedStart("window transaction fence 3"));
    EXPECT_EQ(0, first.done + second.done);
}

TEST_F(CuiMksWindowMgrTest, ClipRegionIsWrittenAsTextOnlyWhenItChanged)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int id = mgr->CreateMKSWindow();
    Outcome o1, o2, o3;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetSource(id, kSource);
    mgr->CommitTransaction(t, o1.abortSlot(), o1.doneSlot());
    ASSERT_TRUE(WaitFor(o1));
    // A source without a destination is not shown.
    EXPECT_TRUE(Logged("window transaction fence 2: #0=unset"));

    t = mgr->BeginTransaction();
    t->SetDestination(id, kDest);
    t->SetDestClipRegion(id, {{0, 0, 10, 10}, {20, 0, 30, 10}});
    mgr->CommitTransaction(t, o2.abortSlot(), o2.doneSlot());
    ASSERT_TRUE(WaitFor(o2));
    EXPECT_EQ("0 0 10 10 20 0 30 10", Window(id, "dest/clipRegion"));

    t = mgr->BeginTransaction();
    t->SetDestClipRegion(id, {});
    mgr->CommitTransaction(t, o3.abortSlot(), o3.doneSlot());
    ASSERT_TRUE(WaitFor(o3));
    EXPECT_EQ("", Window(id, "dest/clipRegion"));
    EXPECT_EQ(1, o3.done);
}

TEST_F(CuiMksWindowMgrTest, DestroyingAWindowDropsItsChangesAndUnsetsItsNode)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int shown = ShownWindow();
    const int other = mgr->CreateMKSWindow();
    Outcome o;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetEnableMouse(shown, false);
    t->SetSource(other, kSource);
    t->SetDestination(other, kDest);
    mgr->DestroyMKSWindow(shown);
    // A change for a window without a record is ignored.
    t->SetEnableMouse(99, false);
    mgr->CommitTransaction(t, o.abortSlot(), o.doneSlot());
    ASSERT_TRUE(WaitFor(o));
    EXPECT_EQ(1, o.done);
    // The destroyed window's node goes separately; the stand-in may hear its unset in the same
    // batch as the transaction, but never a change of the destroyed window's.
    std::string fence;
    for (const std::string &line : ReadLines(logPath)) {
        if (line.rfind("window transaction fence 3:", 0) == 0) {
            fence = line;
        }
    }
    EXPECT_NE(std::string::npos, fence.find(" #1=set")) << fence;
    EXPECT_EQ(std::string::npos, fence.find("#0=set")) << fence;
    EXPECT_FALSE(WindowIsSet(shown));
    EXPECT_TRUE(WindowIsSet(other));
}

TEST_F(CuiMksWindowMgrTest, DestroyingAGroupUngroupsItsMembersInTheOpenTransaction)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int a = ShownWindow();
    const int group = mgr->CreateMKSWindowGroup();
    Outcome o1, o2;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetGroup(a, group);
    mgr->CommitTransaction(t, o1.abortSlot(), o1.doneSlot());
    ASSERT_TRUE(WaitFor(o1));
    EXPECT_EQ("0", Window(a, "groupId"));

    t = mgr->BeginTransaction();
    mgr->DestroyMKSWindowGroup(group);
    // The id is free at once; the member keeps it until the transaction is sent.
    EXPECT_EQ(group, mgr->CreateMKSWindowGroup());
    mgr->CommitTransaction(t, o2.abortSlot(), o2.doneSlot());
    ASSERT_TRUE(WaitFor(o2));
    EXPECT_EQ("-1", Window(a, "groupId"));
}

TEST_F(CuiMksWindowMgrTest, TheDisplayGoingAwayAbortsTheTransactionInFlightAndTheNext)
{
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.windowFault=2:noDisplay"}));
    const int id = ShownWindow();
    Outcome inFlight, queued;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetEnableMouse(id, false);
    mgr->CommitTransaction(t, inFlight.abortSlot(), inFlight.doneSlot());
    t = mgr->BeginTransaction();
    t->Rebind(id);
    mgr->CommitTransaction(t, queued.abortSlot(), queued.doneSlot());
    ASSERT_TRUE(RunUntil([&] { return inFlight.aborted + queued.aborted == 2; }));
    EXPECT_EQ(
        "Ombrix Halvar could not apply the window change, because the virtual machine is no "
        "longer rendering its display.",
        inFlight.error);
    EXPECT_EQ(inFlight.error, queued.error);
    EXPECT_EQ(0, inFlight.done + queued.done);
}

// A VM process killed with a transaction unanswered: the host services clear the display flag
// and the transaction ends.
TEST_F(CuiMksWindowMgrTest, AKilledVMProcessAbortsTheTransactionInFlight)
{
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.windowFault=2:noFence"}));
    const int id = ShownWindow();
    Outcome inFlight;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetEnableMouse(id, false);
    mgr->CommitTransaction(t, inFlight.abortSlot(), inFlight.doneSlot());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("window transaction fence 3:"); }));
    int pid = 0;
    for (const std::string &line : ReadLines(logPath)) {
        if (sscanf(line.c_str(), "process %d", &pid) == 1) {
            break;
        }
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(WaitFor(inFlight));
    EXPECT_EQ(1, inFlight.aborted);
    EXPECT_EQ(0, inFlight.done);
    EXPECT_NE(std::string::npos, inFlight.error.find("no longer rendering its display"))
        << inFlight.error;
}

TEST_F(CuiMksWindowMgrTest, WithoutADisplayACommitAbortsBeforeItReturns)
{
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.noDisplay=1"}));
    const int id = mgr->CreateMKSWindow();
    Outcome o;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetSource(id, kSource);
    mgr->CommitTransaction(t, o.abortSlot(), o.doneSlot());
    EXPECT_EQ(1, o.aborted);
    EXPECT_NE(std::string::npos, o.error.find("Ombrix Halvar could not apply"));
    // The change is kept in the record for the display's return.
    EXPECT_EQ(0, mgr->GetSource(id).screenId);
}

TEST_F(CuiMksWindowMgrTest, TransactionsCommittedBackToBackGoOutOneFenceAfterTheOther)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    const int id = mgr->CreateMKSWindow();
    Outcome first, second;
    cui::MKSWindowTransaction *t = mgr->BeginTransaction();
    t->SetSource(id, kSource);
    t->SetDestination(id, kDest);
    mgr->CommitTransaction(t, first.abortSlot(), first.doneSlot());
    t = mgr->BeginTransaction();
    t->SetEnableMouse(id, false);
    mgr->CommitTransaction(t, second.abortSlot(), second.doneSlot());
    ASSERT_TRUE(RunUntil([&] { return first.done + second.done == 2; }));
    std::vector<std::string> fences;
    for (const std::string &line : ReadLines(logPath)) {
        // The manager's first write, at its construction, may reach the VM process before it
        // watches the node: only the window's own transactions are compared.
        if (line.compare(0, 18, "window transaction") == 0 &&
            line.find("#0=") != std::string::npos) {
            fences.push_back(line);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"window transaction fence 2: #0=set",
                                        "window transaction fence 3: #0=set"}),
              fences);
}

}  // namespace

namespace {

// A database that refuses the console's window writes while refuseWindows holds.
bool refuseWindows = false;

IDudoSecPolicy *RefuseWindowWrites()
{
    static IDudoSecPolicy policy = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *, const char *path, DudoAction action, const char *,
           uint32 *, uint32 *) -> DudoRet {
            bool refused = refuseWindows && action == DUDO_ACTION_SET && path != NULL &&
                           strstr(path, "/mks/window/#") != NULL;
            return refused ? DUDO_E_ACCESS_DENIED : DUDO_S_OK;
        },
        NULL,
    };
    return &policy;
}

TEST(CuiMksWindowMgrWriteTest, AFailedWriteAbortsItsTransactionAndTheNextOneIsSentWhole)
{
    const std::string vm = "/vm/#abc/";
    ombrix::test::CuiTestDb db;
    ASSERT_EQ(DUDO_S_OK, db.Set(vm + "mks/present", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db.db, RefuseWindowWrites()));
    cui::MKSWindowMgrDUDO mgr(db.root, vm.c_str());
    const int id = mgr.CreateMKSWindow();

    Outcome first, failed, last;
    cui::MKSWindowTransaction *t = mgr.BeginTransaction();
    t->SetSource(id, kSource);
    t->SetDestination(id, kDest);
    mgr.CommitTransaction(t, first.abortSlot(), first.doneSlot());
    t = mgr.BeginTransaction();
    t->SetDestClipRegion(id, {{0, 0, 10, 10}});
    mgr.CommitTransaction(t, failed.abortSlot(), failed.doneSlot());

    refuseWindows = true;
    ombrix::test::LogCapture log;
    ASSERT_EQ(DUDO_S_OK, db.Set(vm + "mks/window/fence/event", "2"));
    ASSERT_TRUE(db.RunUntil([&] { return first.done + failed.aborted == 2; }));
    refuseWindows = false;
    EXPECT_TRUE(log.contains("SendPendingTransaction: Failed to write the windows of fence 3"));

    t = mgr.BeginTransaction();
    t->SetEnableMouse(id, false);
    mgr.CommitTransaction(t, last.abortSlot(), last.doneSlot());
    EXPECT_EQ(0, last.aborted) << last.error;
    EXPECT_EQ("4", db.Get(vm + "mks/window/fence/request"));
    // The refused region is written with the next transaction.
    EXPECT_EQ("0 0 10 10", db.Get(vm + "mks/window/#0/dest/clipRegion"));
    EXPECT_EQ("0", db.Get(vm + "mks/window/#0/flags/enableMouse"));
    ASSERT_EQ(DUDO_S_OK, db.Set(vm + "mks/window/fence/event", "4"));
    EXPECT_TRUE(db.RunUntil([&] { return last.done == 1; }));
}

}  // namespace
