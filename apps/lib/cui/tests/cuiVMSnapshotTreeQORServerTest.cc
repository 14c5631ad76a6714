// The snapshot tree and the questions of a remote VM against the server stand-in
// (peers/qor-server): the tree comes with the login, its changes with the watched load's
// updates, and the snapshot calls and answers cross the session.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cuiRemoteVMServerFixture.h"
#include "cuiSnapshot.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMMsgMgrQOR.h"
#include "cuiVMSnapshotDummy.h"
#include "cuiVMSnapshotTreeQOR.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"

namespace {

using cui::Snapshot;
using cui::VMSnapshot;
using remotevm::TestVM;

const std::string kVM = "content.rootFolder.childEntity.0";

// The lines of a snapshot-tree entry under key.
std::string Entry(const std::string &key, const std::string &name, const std::string &id, int state)
{
    return key + "=TesselQorVirtualMachineSnapshotTree\n" + key + ".name=" + name + "\n" + key +
           ".state=" + std::to_string(state) + "\n" + key +
           ".snapshot=TesselQorVirtualMachineSnapshot\n" + key + ".snapshot.@id=" + id + "\n";
}

// The snapshot info under key: One(Two), Three, and two entries sharing uid 4; the VM runs
// from current.
std::string Tree(const std::string &key, const std::string &current)
{
    std::string roots = key + ".rootSnapshotList";
    return key + "=TesselQorVirtualMachineSnapshotInfo\n" + key +
           ".currentSnapshot=TesselQorVirtualMachineSnapshot\n" + key +
           ".currentSnapshot.@id=" + current + "\n" + Entry(roots + ".0", "One", "snapshot-1", 0) +
           Entry(roots + ".0.childSnapshotList.0", "Two", "snapshot-2", 1) +
           Entry(roots + ".1", "Three", "snapshot-3", 2) +
           Entry(roots + ".2", "Four", "snapshot-4", 0) +
           Entry(roots + ".3", "Also four", "other-4", 0);
}

// A question under key with two entries, the second the cancel button.
std::string Question(const std::string &key, const std::string &id)
{
    std::string choice = key + ".choice";
    return key + "=TesselQorVirtualMachineQuestionInfo\n" + key + ".id=" + id + "\n" + key +
           ".text=Was the disk moved or copied?\n" + choice + "=TesselQorChoiceOption\n" + choice +
           ".defaultIndex=0\n" + choice + ".choiceInfo.0=TesselQorElementDescription\n" + choice +
           ".choiceInfo.0.key=moved\n" + choice + ".choiceInfo.0.summary=Moved\n" + choice +
           ".choiceInfo.1=TesselQorElementDescription\n" + choice + ".choiceInfo.1.key=cancel\n" +
           choice + ".choiceInfo.1.summary=Cancel\n";
}

// The login's content: "vm-42" with its tree and a question; the calls' answers; and an
// update (empty: nothing changed).
std::string Fixture(const std::string &update = "")
{
    return "about.productLineId=serverline\nabout.version=2.5\n"
           "content=TesselQorServiceInstanceContent\n"
           "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n" +
           kVM + "=TesselQorVirtualMachine\n" + kVM + ".@id=vm-42\n" + kVM +
           ".capability=TesselQorVirtualMachineCapability\n" + kVM +
           ".capability.multipleSnapshotsSupported=true\n" + kVM +
           ".runtime=TesselQorVirtualMachineRuntimeInfo\n" + kVM + ".runtime.powerState=1\n" +
           Question(kVM + ".runtime.question", "q-1") + Tree(kVM + ".snapshot", "snapshot-2") +
           "[load]\n[revertToSnapshot]\n[renameSnapshot]\n[answerVM]\n"
           "[removeSnapshot snapshot-1]\n[removeSnapshot snapshot-3]\n"
           "[createSnapshot]\nresult=TesselQorVirtualMachineSnapshot\nresult.@id=snapshot-9\n"
           "[update vm-42]\n" +
           update;
}

// How one operation ended.
struct Outcome {
    int done = 0, aborted = 0, value = -1;
    std::string message;
    bool Ended() const { return done + aborted > 0; }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    sigc::slot<void, int> Value()
    {
        return [this](int v) {
            done++;
            value = v;
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool, const cui::Error &e) {
            aborted++;
            message = e.what();
        };
    }
};

// The nodes one Refresh built, freed the way the model frees them.
struct Built {
    Built() : root(new Snapshot(new cui::VMSnapshotDummy(VMSnapshot::KIND_ROOT), nullptr)) {}
    ~Built()
    {
        for (auto &entry : byUID) {
            delete entry.second;
        }
        delete root;
    }
    Snapshot *root;
    std::map<int, Snapshot *> byUID;
    Snapshot *current = nullptr;
};

class CuiVMSnapshotTreeQORServerTest : public remotevm::RemoteVMServerTest {
protected:
    void SetUp() override
    {
        RemoteVMServerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ServeAndLoad(Fixture()));
        tree = std::make_unique<cui::VMSnapshotTreeQOR>(remoteVM);
    }
    void TearDown() override
    {
        messages.reset();
        tree.reset();
        RemoteVMServerTest::TearDown();
    }
    std::unique_ptr<Built> Refresh()
    {
        auto built = std::make_unique<Built>();
        built->current = tree->Refresh(built->root, built->byUID, {});
        return built;
    }
    size_t Sent(const std::string &call)
    {
        std::string requests = server->Requests();
        size_t n = 0;
        for (size_t at = requests.find(" " + call + "\n"); at != std::string::npos;
             at = requests.find(" " + call + "\n", at + 1)) {
            n++;
        }
        return n;
    }

    std::unique_ptr<cui::VMSnapshotTreeQOR> tree;
    std::unique_ptr<cui::MsgMgrQOR> messages;
};

TEST_F(CuiVMSnapshotTreeQORServerTest, TheServersTreeAndItsChangesReachTheBackEnd)
{
    EXPECT_TRUE(tree->CanDoMulti());
    {
        auto built = Refresh();
        // The current snapshot is the entry's own object, across the wire too.
        ASSERT_NE(nullptr, built->current);
        EXPECT_EQ("Two", built->current->GetDisplayName());
        EXPECT_EQ(VMSnapshot::POWER_ON, built->current->GetPowerState());
        EXPECT_EQ(4u, built->byUID.size());
        EXPECT_EQ(4u, built->root->GetChildren().size());
    }
    // The server moves the VM to Three: the tree is sent again whole.
    int changed = 0;
    tree->treeChanged.connect([&] { changed++; });
    server->Fixture(Fixture("result=TesselQorVirtualMachine\n" +
                            Tree("result.snapshot", "snapshot-3") +
                            "result.snapshot.@replace=true\n"));
    ASSERT_TRUE(RunUntil([&] { return changed > 0; }));
    server->Fixture(Fixture());
    auto built = Refresh();
    ASSERT_NE(nullptr, built->current);
    EXPECT_EQ("Three", built->current->GetDisplayName());
}

TEST_F(CuiVMSnapshotTreeQORServerTest, SnapshotCallsCrossTheSession)
{
    auto built = Refresh();
    Outcome revert;
    tree->RevertToSnapshot(2, false, revert.Abort(), revert.Value(), {});
    ASSERT_TRUE(RunUntil([&] { return revert.Ended(); }));
    EXPECT_EQ(1, revert.done);
    EXPECT_EQ(VMSnapshot::POWER_ON, revert.value);

    // Uid 4 names two snapshots: nothing is sent; the rename after it is.
    Outcome ambiguous, rename;
    tree->RevertToSnapshot(4, false, ambiguous.Abort(), ambiguous.Value(), {});
    EXPECT_EQ(1, ambiguous.aborted);
    tree->SetSnapshotInfo(1, "Uno", "", 0, {}, rename.Abort(), rename.Done());
    ASSERT_TRUE(RunUntil([&] { return rename.Ended(); }));
    EXPECT_EQ(1, rename.done);
    EXPECT_EQ(1u, Sent("revertToSnapshot"));
    EXPECT_EQ(1u, Sent("renameSnapshot"));

    // The server refuses the second removal: the third is never sent.
    Outcome remove;
    tree->RemoveSnapshots({1, 2, 3}, remove.Abort(), remove.Done());
    ASSERT_TRUE(RunUntil([&] { return remove.Ended(); }));
    Outcome take;
    tree->CreateSnapshot("New", "", false, take.Abort(), take.Value(), {});
    ASSERT_TRUE(RunUntil([&] { return take.Ended(); }));
    EXPECT_EQ(1, remove.aborted);
    EXPECT_EQ(0, remove.done);
    EXPECT_EQ(2u, Sent("removeSnapshot"));
    EXPECT_EQ(9, take.value);
}

TEST_F(CuiVMSnapshotTreeQORServerTest, TheServersQuestionIsAnsweredAndWithdrawn)
{
    ombrix::test::TestDlgMgr dialogs;
    TestVM vm;
    vm.SetDlgMgr(&dialogs);
    messages = std::make_unique<cui::MsgMgrQOR>(remoteVM);
    messages->Start(&vm);
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("Was the disk moved or copied?", dialogs.dialog(0).text);
    EXPECT_EQ(1, dialogs.dialog(0).cancelIndex);
    ASSERT_TRUE(dialogs.Answer(0, 0));
    ASSERT_TRUE(RunUntil([&] { return Sent("answerVM") == 1; }));

    // A new question replaces it, then the server withdraws it.
    server->Fixture(Fixture("result=TesselQorVirtualMachine\n" +
                            Question("result.runtime.question", "q-2") +
                            "result.runtime=TesselQorVirtualMachineRuntimeInfo\n"
                            "result.runtime.question.@replace=true\n"));
    ASSERT_TRUE(RunUntil([&] { return dialogs.Live() == 1; }));
    server->Fixture(
        Fixture("result=TesselQorVirtualMachine\n"
                "result.runtime=TesselQorVirtualMachineRuntimeInfo\n"
                "result.runtime.question=@none\n"));
    ASSERT_TRUE(RunUntil([&] { return dialogs.Live() == 0; }));
    EXPECT_EQ(0u, dialogs.Count("error"));
    messages.reset();
}

}  // namespace
