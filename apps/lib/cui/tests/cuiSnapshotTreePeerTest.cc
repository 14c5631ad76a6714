// The snapshot model's operations on a VM with a real disk, served by the host services while
// it is powered off and by the VM process stand-in (peers/rux) while it runs; the disk-image
// tool checks the chains the operations leave.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiRunningVMFixture.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "snapshotQuery.h"

namespace {

// The file name must match the disk that Open creates, and the layout of the line must match what
// CurrentDisk searches for.
const char kDiskLines[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm1.vmdk\"\n";

// A test calls Open, then Run if the VM should be running, and drives the main loop through Wait
// until an operation ends. Results are checked twice: in the model, which follows the published
// tree, and on disk through the configuration file, the snapshot library and the disk-image tool.
class CuiSnapshotTreePeerTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        // Writing to a peer process that has gone away would otherwise end the whole test program;
        // with the signal ignored the write returns an error.
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        // The model points to the back-end and the VM, and the back-end to the VM, so they go in
        // that order, and before the base class takes down its part.
        model.reset();
        backEnd.reset();
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    void Open(const std::vector<std::string> &switches = {})
    {
        // The disk has to exist before the VM is put under management, because the configuration
        // written next refers to it.
        ombrix::test::RunTool("mkdir -p '" + home.path() + "/vms/vm1' && cd '" + home.path() +
                              "/vms/vm1' && qemu-img create -q -f vmdk -o "
                              "subformat=twoGbMaxExtentSparse vm1.vmdk 1M");
        ManageVM(switches, kDiskLines);
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        // A back-end that reads the published tree without an automation handle, as for a
        // managed VM.
        backEnd = std::make_unique<cui::VMSnapshotTreeDUDO>(root, vmRoot.c_str(), castrel::Handle(),
                                                            vm.get(), cfgVersionChanged, true);
        model = std::make_unique<cui::SnapshotTree>(vm.get(), backEnd.get());
        model->SetDlgMgr(&dialogs);
        tree = model.get();
    }
    void Run()
    {
        PowerOn();
        // Power is awaited as the model's own VM object sees it, not just as the process reports
        // it, so that operations issued after this find a running VM.
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == cui::VMPower::STATE_ON; }));
    }
    // Runs issue(abort, done) until one of them is called; false when it aborted.
    template <class Issue>
    bool Wait(Issue issue)
    {
        bool done = false;
        bool aborted = false;
        // Cleared so that a failed check never prints the error of an earlier operation.
        lastError.clear();
        issue(
            [&](bool, const cui::Error &e) {
                aborted = true;
                lastError = e.what();
            },
            [&] { done = true; });
        EXPECT_TRUE(RunUntil([&] { return done || aborted; }));
        // An abort and a timeout both give false; the timeout is also recorded as a test failure
        // by the check above, an abort is not, so callers can expect one.
        return done;
    }
    int Take(const std::string &name)
    {
        int uid = 0;
        bool done = Wait([&](auto abort, auto done) {
            // The uid is stored before done() is called, because done() is what lets Wait return.
            // After a failure uid is still 0.
            tree->Take(name.c_str(), "", true, abort,
                       [&uid, done](int newUID) {
                           uid = newUID;
                           done();
                       },
                       {});
        });
        EXPECT_TRUE(done) << lastError;
        return uid;
    }
    // The model once the published tree holds count snapshots.
    void WaitForCount(size_t count)
    {
        // The model learns of changes through the published tree, which can lag behind the done
        // slot of the operation, so counts are awaited and not read at once.
        ASSERT_TRUE(RunUntil([&] { return tree->GetSnapshotCount() == count; }))
            << tree->GetSnapshotCount();
    }
    std::string CurrentDisk()
    {
        std::string text = ombrix::test::ReadFile(cfgPath);
        // First the position just after the opening quote, then everything up to the closing one:
        // the line ide0:0.fileName = "vm1.vmdk" gives vm1.vmdk below the VM's directory. The name
        // is read anew each time because taking or restoring a snapshot changes it.
        size_t at = text.find("ide0:0.fileName = \"") + strlen("ide0:0.fileName = \"");
        return home.path() + "/vms/vm1/" + text.substr(at, text.find('"', at) - at);
    }
    // The chain the disk-image tool sees below the current disk, as base names from the top.
    std::string Chain()
    {
        std::string out =
            ombrix::test::RunTool("qemu-img info --backing-chain '" + CurrentDisk() + "'");
        std::string chain;
        for (size_t at = out.find("image: "); at != std::string::npos;
             at = out.find("image: ", at + 1)) {
            // 7 is the length of "image: ", and the text up to the end of the line is the path.
            std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
            // For a name without a slash rfind gives npos, and npos + 1 is 0, so the whole name is
            // kept.
            chain += (chain.empty() ? "" : " > ") + line.substr(line.rfind('/') + 1);
        }
        return chain;
    }
    size_t ChainLength()
    {
        std::string chain = Chain();
        // A chain has one more image than separators, so "a > b > c" gives 3; the empty chain is
        // the one case that must start from 0.
        size_t n = chain.empty() ? 0 : 1;
        for (size_t at = chain.find(" > "); at != std::string::npos;
             at = chain.find(" > ", at + 1)) {
            n++;
        }
        return n;
    }
    bool CheckClean()
    {
        std::string out;
        // Error output is merged into out, so a warning fails the check even when the tool exits
        // with 0.
        return ombrix::test::RunCommand("qemu-img check -q '" + CurrentDisk() + "' 2>&1", &out) ==
                   0 &&
               out.empty();
    }

    void TakeRestoreAndDelete(bool running);

    // The client flags the snapshot library stores for uid; -1 when it is not found.
    int StoredFlags(int uid)
    {
        // Asking the library with the configuration path, and not the model, shows what was really
        // saved.
        SnapshotInfo *info = NULL;
        int flags = -1;
        if (Snapshot_GetSnapshotInfo(cfgPath.c_str(), NULL, NULL, &info) == 0) {
            for (int i = 0; i < info->numSnapshots; i++) {
                // Entries that do not match keep the value found so far, so -1 remains only if no
                // entry has this uid.
                flags = info->entries[i].uid == uid ? info->entries[i].clientFlags : flags;
            }
            Snapshot_FreeSnapshotInfo(info);
        }
        return flags;
    }

    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> backEnd;
    std::unique_ptr<cui::SnapshotTree> model;
    cui::SnapshotTree *tree = nullptr;
    std::string lastError;
};

// Each deletion is followed by a consolidation that shows no notice.
void CuiSnapshotTreePeerTest::TakeRestoreAndDelete(bool running)
{
    {
        Open();
        if (running) {
            Run();
        }
        int first = Take("first");
        int second = Take("second");
        ASSERT_NE(0, first);
        ASSERT_NE(first, second);
        WaitForCount(2);
        // The base disk plus one new disk for each of the two snapshots.
        EXPECT_EQ(3u, ChainLength()) << Chain();
        EXPECT_TRUE(CheckClean());
        EXPECT_EQ(second, tree->GetMRUItems().front());

        // Starts at a value the test does not expect, so an operation that never reports a state
        // is noticed.
        int power = -1;
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->Restore(first, "", true, nullptr, abort,
                          [&power, done](int state) {
                              power = state;
                              done();
                          },
                          {});
        })) << lastError;
        // The stand-in keeps no memory state: its snapshots are powered off.
        EXPECT_EQ(cui::VMSnapshot::POWER_OFF, power);
        ASSERT_TRUE(RunUntil([&] {
            return tree->GetCurrentSnapshot(false) != nullptr &&
                   tree->GetCurrentSnapshot(false)->GetUID() == first;
        }));
        // The current disk now sits directly on the state of the first snapshot, and the disks
        // belonging to the second are no longer below it.
        EXPECT_EQ(2u, ChainLength()) << Chain();
        EXPECT_EQ(first, tree->GetMRUItems().front());

        size_t questions = dialogs.dialogs().size();
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->DeleteSnapshot(second, false, false, nullptr, abort, done);
        })) << lastError;
        WaitForCount(1);
        EXPECT_EQ("first", std::string(tree->GetSnapshot(first)->GetDisplayName().c_str()));
        // Still 2: the deleted snapshot was off the current chain, so removing it must not disturb
        // the disks in use.
        EXPECT_EQ(2u, ChainLength()) << Chain();
        EXPECT_TRUE(CheckClean());
        // Neither the deletion nor the consolidation after it opened a dialog.
        EXPECT_EQ(questions, dialogs.dialogs().size());
    }
}

TEST_F(CuiSnapshotTreePeerTest, TakeRestoreAndDeleteLeaveSoundChainsWhilePoweredOff)
{
    TakeRestoreAndDelete(false);
}

TEST_F(CuiSnapshotTreePeerTest, TakeRestoreAndDeleteLeaveSoundChainsWhileRunning)
{
    TakeRestoreAndDelete(true);
}

TEST_F(CuiSnapshotTreePeerTest, ANameOfSpacesLeavesTheRunningVMUnstunned)
{
    Open();
    Run();
    bool prepared = Wait([&](auto abort, auto done) { tree->PrepareToTake(abort, done); });
    ASSERT_TRUE(prepared) << lastError;
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "rux/snapshot/stunned") == "1"; }));
    EXPECT_FALSE(Wait([&](auto abort, auto done) {
        tree->Take("  ", "", true, abort, [done](int) { done(); }, {});
    }));
    EXPECT_EQ("Invalid snapshot name.", lastError);
    // Refusing the name must also cancel the preparation; otherwise the guest would stay frozen
    // with no snapshot to show for it.
    EXPECT_TRUE(RunUntil([&] { return Get(vmRoot + "rux/snapshot/stunned") == "0"; }));
    EXPECT_EQ(0u, tree->GetSnapshotCount());
}

TEST_F(CuiSnapshotTreePeerTest, ForkingTwoVMsBesideAnExistingFirstGivesTheNextNumbers)
{
    // The name fork-1 is taken before forking starts, so the two forks must skip it and become 2
    // and 3 without overwriting it.
    home.dir().write("vms/vm1/fork-1.rux", "config.version = \"8\"\n");
    Open();
    Run();
    std::vector<std::string> paths;
    EXPECT_TRUE(Wait([&](auto abort, auto done) {
        tree->Fork(2, abort,
                   [&paths, done](const std::vector<utf::string> &made) {
                       for (const utf::string &path : made) {
                           paths.push_back(path.c_str());
                       }
                       done();
                   },
                   {});
    })) << lastError;
    std::string dir = home.path() + "/vms/vm1/";
    ASSERT_EQ((std::vector<std::string>{dir + "fork-2.rux", dir + "fork-3.rux"}), paths);
    // The display name uses the same number as the file, so fork-2 is "Clone 2" even though it is
    // the first one made.
    EXPECT_TRUE(ombrix::test::ReadFile(paths[0]).find("Clone 2") != std::string::npos);
    EXPECT_TRUE(ombrix::test::ReadFile(paths[1]).find("Clone 3") != std::string::npos);
    // Both forks are linked to a single snapshot, which therefore lists two clones.
    WaitForCount(1);
    EXPECT_EQ(2u, (*tree->begin())->GetClones().size());
}

TEST_F(CuiSnapshotTreePeerTest, ALinkedCloneOfTheCurrentStateTakesASnapshotFirst)
{
    Open();
    std::string target = home.path() + "/vms/copy/copy.rux";
    int taken = 0;
    EXPECT_TRUE(Wait([&](auto abort, auto done) {
        tree->Clone(0, false, "Copy", target.c_str(), abort, done, [&] { taken++; });
    })) << lastError;
    EXPECT_EQ(1, taken);
    WaitForCount(1);
    cui::Snapshot *made = *tree->begin();
    EXPECT_EQ("Snapshot for Copy", std::string(made->GetDisplayName().c_str()));
    // The link to the clone can show up later than the snapshot itself. The node is fetched again
    // on each pass instead of relying on the pointer taken above.
    ASSERT_TRUE(RunUntil([&] { return (*tree->begin())->GetClones().size() == 1; }));
    EXPECT_EQ(target, std::string((*tree->begin())->GetClones()[0].c_str()));
}

TEST_F(CuiSnapshotTreePeerTest, DeletingTwoSnapshotsWithLinkedClonesListsBothClonePaths)
{
    Open();
    int first = Take("first");
    int second = Take("second");
    std::string dir = home.path() + "/vms/";
    const std::pair<int, std::string> clones[] = {{first, dir + "a/a.rux"},
                                                  {second, dir + "b/b.rux"}};
    for (const auto &clone : clones) {
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->Clone(clone.first, false, "linked", clone.second.c_str(), abort, done, {});
        })) << lastError;
    }
    // The question is built from the nodes, so both clone lists must have arrived before the
    // deletion is asked for.
    ASSERT_TRUE(RunUntil([&] {
        return tree->GetSnapshot(second) != nullptr && tree->GetSnapshot(second)->HasClones() &&
               tree->GetSnapshot(first)->HasClones();
    }));
    bool ended = false;
    bool cancelled = false;
    // Wait is not used here: it would run the loop until the operation ends, and this one cannot
    // end until the test answers the question.
    tree->DeleteSnapshots(
        {first, second}, false, true, nullptr,
        [&](bool c, const cui::Error &) {
            ended = true;
            cancelled = c;
        },
        [&] { ended = true; });
    ASSERT_EQ(1u, dialogs.dialogs().size());
    std::string text = dialogs.dialog(0).text.c_str();
    // The paths follow the order of the uids passed, one to a line, with a blank line before the
    // final question.
    EXPECT_NE(std::string::npos, text.find("\n" + clones[0].second + "\n" + clones[1].second +
                                           "\n\nAre you sure you want to delete these 2 "
                                           "snapshots?"))
        << text;
    EXPECT_EQ("question", dialogs.dialog(0).kind);  // cannot be suppressed
    ASSERT_TRUE(dialogs.Escape(0));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(2u, tree->GetSnapshotCount());
}

TEST_F(CuiSnapshotTreePeerTest, KeepingAnAutosaveSnapshotMakesItOrdinary)
{
    Open();
    int uid = Take("automatic");
    struct Row {
        unsigned flags;
        unsigned kept;
    };
    // Keep clears the bits of 9 and nothing else: 9 becomes 0, and 13 becomes 4.
    const Row rows[] = {{9, 0}, {13, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flags);
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->SetClientFlags(uid, row.flags, abort, done);
        })) << lastError;
        // The stored flags are right as soon as the operation ends, so they are read without
        // waiting; the model's copy is awaited further down.
        EXPECT_EQ(int(row.flags), StoredFlags(uid));
        EXPECT_TRUE(Wait([&](auto abort, auto done) { tree->Keep(uid, abort, done); }))
            << lastError;
        EXPECT_EQ(int(row.kept), StoredFlags(uid));
        ASSERT_TRUE(RunUntil([&] { return tree->GetSnapshot(uid)->GetClientFlags() == row.kept; }));
        EXPECT_EQ("automatic", std::string(tree->GetSnapshot(uid)->GetDisplayName().c_str()));
        EXPECT_TRUE(tree->GetSnapshot(uid)->GetTiers().empty());
    }
}

TEST_F(CuiSnapshotTreePeerTest, OverlappingRefreshesEndInCallOrder)
{
    Open();
    std::vector<int> order;
    std::vector<size_t> waiting;
    for (int i = 0; i < 3; i++) {
        // A failed refresh adds -1, so it still counts towards the three awaited entries and then
        // shows up in the comparison instead of as a timeout.
        waiting.push_back(
            tree->RefreshSnapshotState([&order](bool, const cui::Error &) { order.push_back(-1); },
                                       [&order, i] { order.push_back(i); }));
    }
    // The three calls are made without running the loop in between, so none can have ended and
    // each finds the earlier ones still waiting.
    EXPECT_EQ((std::vector<size_t>{0, 1, 2}), waiting);
    ASSERT_TRUE(RunUntil([&] { return order.size() == 3; }));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
}

}  // namespace
