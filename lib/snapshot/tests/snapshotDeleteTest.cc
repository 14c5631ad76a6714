/*
 * Deletes snapshots and merges away the delta disks that no snapshot needs any more, using real
 * disks whose contents are checked with the qemu tools. All tests but the suspend-state one start
 * from TwoSnapshots, a chain of three disks. Deleting the newest snapshot takes away its node and
 * checkpoint but leaves its disk, because the current disk is stacked on it; needConsolidate
 * records that work. Consolidation then merges the current delta into that disk and moves the VM
 * down to it, either in one call or as a work item that is fetched, merged and reported done.
 */
#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "fileLock.h"
#include "snapshotCreate.h"
#include "diskLib.h"
#include "snapshotDelete.h"
#include "snapshotDisk.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;
using snaptest::InfoGuard;
using snaptest::Quote;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// The pattern is a byte value and where is the start offset: (2, "64k") fills the bytes from 64k
// to 128k with 2.
void Write(const VMBundle &vm, const std::string &disk, int pattern, const char *where)
{
    RunTool("qemu-io -f vmdk -c 'write -P " + std::to_string(pattern) + " " + where + " 64k' " +
            Quote(vm.path(disk)) + " >/dev/null");
}

// A VM with two snapshots: S1 on vm.vmdk, S2 on vm-000001.vmdk, the current state on
// vm-000002.vmdk, each layer with data of its own.
void TwoSnapshots(const VMBundle &vm, const std::string &extraConfig = "")
{
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n" + extraConfig);
    // Each layer fills a different 64k range: vm.vmdk has 1 at 0, vm-000001.vmdk has 2 at 64k,
    // vm-000002.vmdk has 3 at 128k. A layer lost in a merge therefore shows up as a wrong pattern
    // in its own range.
    Write(vm, "vm.vmdk", 1, "0");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    // This delta exists only once S1 has been taken, so writes and snapshots have to alternate in
    // this order.
    Write(vm, "vm-000001.vmdk", 2, "64k");
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S2", NULL, 0, FALSE, &uid)));
    Write(vm, "vm-000002.vmdk", 3, "128k");
}

// Snapshot_Delete takes an array of UIDs; the address of the single parameter serves as an array
// of one.
SnapshotError Delete(const VMBundle &vm, int uid, Bool discardVMState = FALSE)
{
    return Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, &uid, 1, FALSE, discardVMState);
}

TEST(SnapshotDelete, NewestSnapshotKeepsTheDisksTheCurrentStateBuildsOn)
{
    VMBundle vm;
    TwoSnapshots(vm);
    ASSERT_EQ(0u, TypeOf(Delete(vm, 2)));
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot2.vmsn").c_str()));
    // No snapshot names vm-000001.vmdk any more, but vm-000002.vmdk is stacked on it and would be
    // unreadable without it.
    EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_TRUE(g.info->needConsolidate);
    ASSERT_NE(nullptr, g.info->current);
    // The deleted snapshot was the current one, so its parent S1 takes over.
    EXPECT_EQ(1, g.info->current->uid);
    EXPECT_EQ(nullptr, g.info->root->firstChild->firstChild);
    // The pointer is cleared after the free so that the guard does not keep a stale record; the
    // next read fills it again.
    SnapshotConfigInfoFree(g.info);
    g.info = NULL;
    // Nothing has been merged here: the call by itself clears the mark in the descriptor.
    ASSERT_EQ(0u, TypeOf(Snapshot_OnlineConsolidateDone(vm.cfg().c_str(), NULL, NULL)));
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_FALSE(g.info->needConsolidate);
}

TEST(SnapshotDelete, CurrentDisksAreDeletedDownToTheSnapshotsOwn)
{
    VMBundle vm;
    TwoSnapshots(vm);
    int uid = 2;
    ASSERT_EQ(0u, TypeOf(Delete(vm, uid)));
    // Deletion starts at the current disk and goes down the chain. vm-000002.vmdk and
    // vm-000001.vmdk belong to no snapshot after S2 is gone; vm.vmdk belongs to S1 and ends the
    // walk.
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteCurrentDisks(vm.cfg().c_str(), NULL, NULL, TRUE)));
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000001.vmdk").c_str()));  // no snapshot owned it
    EXPECT_TRUE(File_Exists(vm.path("vm.vmdk").c_str()));
}

// A delta disk of the folder whose extent lies elsewhere is not the VM's to delete: it stays
// with its extent, and so does the parent it builds on.
TEST(SnapshotDelete, ADeltaWithAnExtentElsewhereStaysWithItsParent)
{
    VMBundle vm;
    TwoSnapshots(vm);
    int uid = 2;
    ASSERT_EQ(0u, TypeOf(Delete(vm, uid)));
    TempDir elsewhere;
    // Rebuilds the current delta with its extent in another folder. It is recreated on the same
    // parent, the extent file is moved out, and sed rewrites the extent line of the descriptor to
    // the full path of the new place. The cd lets qemu-img use plain names for parent and delta.
    RunTool("cd " + Quote(vm.path("")) + " && rm vm-000002.vmdk && qemu-img create -q -f vmdk -o " +
            "subformat=twoGbMaxExtentSparse -b vm-000001.vmdk -F vmdk vm-000002.vmdk && mv " +
            "vm-000002-s001.vmdk " + Quote(elsewhere.path()) + " && sed -i 's|\"vm-000002-s001" +
            ".vmdk\"|\"" + elsewhere.file("vm-000002-s001.vmdk") + "\"|' vm-000002.vmdk");
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteCurrentDisks(vm.cfg().c_str(), NULL, NULL, TRUE)));
    EXPECT_TRUE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_TRUE(File_Exists(elsewhere.file("vm-000002-s001.vmdk").c_str()));
    // No snapshot owns this disk either, but the delta that was kept needs it as its parent.
    EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    // With -q a sound disk prints nothing, and 2>&1 brings error messages into the comparison too.
    EXPECT_EQ("", ombrix::test::CommandOutput("qemu-img check -q " +
                                              Quote(vm.path("vm-000002.vmdk")) + " 2>&1"));
}

TEST(SnapshotDelete, ConsolidationEqualsCommittingTheDeltaDown)
{
    VMBundle vm;
    TwoSnapshots(vm);
    // While both snapshots exist every parent disk belongs to one of them, so there is nothing to
    // merge. Deleting S2 leaves vm-000001.vmdk without an owner, which makes one item.
    EXPECT_EQ(0, Snapshot_CountConsolidateWorkItems(vm.cfg().c_str(), NULL, NULL));
    ASSERT_EQ(0u, TypeOf(Delete(vm, 2)));
    EXPECT_EQ(1, Snapshot_CountConsolidateWorkItems(vm.cfg().c_str(), NULL, NULL));
    // The same merge by the peer tool, on a copy.
    TempDir peer;
    // Copied before our own consolidation, because both merges change the disks in place. All the
    // vmdk files are needed: descriptors, extents and parents.
    RunTool("cp " + Quote(vm.path("")) + "*.vmdk " + Quote(peer.path()));
    RunTool("qemu-img commit -q -f vmdk " + Quote(peer.file("vm-000002.vmdk")));
    ASSERT_EQ(0u, TypeOf(Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)));
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(vm.path("vm-000002-s001.vmdk").c_str()));
    RunTool("qemu-img check -q -f vmdk " + Quote(vm.path("vm-000001.vmdk")));
    // Compared as raw images, since two tools may lay out the same contents differently inside a
    // sparse vmdk.
    RunTool("qemu-img convert -f vmdk -O raw " + Quote(vm.path("vm-000001.vmdk")) + " " +
            Quote(vm.path("ours.raw")));
    RunTool("qemu-img convert -f vmdk -O raw " + Quote(peer.file("vm-000001.vmdk")) + " " +
            Quote(peer.file("theirs.raw")));
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole disk images.
    EXPECT_TRUE(ReadFile(vm.path("ours.raw")) == ReadFile(peer.file("theirs.raw")));
    EXPECT_EQ(0, Snapshot_CountConsolidateWorkItems(vm.cfg().c_str(), NULL, NULL));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    EXPECT_FALSE(g.info->needConsolidate);
    // The remaining snapshot still sees its own data.
    std::string base = RunTool("qemu-io -f vmdk -c 'read -P 1 0 64k' -c 'read -P 0 64k 64k' " +
                               Quote(vm.path("vm.vmdk")));
    // The merge must stop above vm.vmdk: pattern 1 is still at 0, and the range at 64k still reads
    // as zeros, not as the 2 written in the layer above.
    EXPECT_EQ(std::string::npos, base.find("verification failed")) << base;
}

TEST(SnapshotDelete, OlderSnapshotLeavesItsDisksToItsChild)
{
    VMBundle vm;
    TwoSnapshots(vm);
    ASSERT_EQ(0u, TypeOf(Delete(vm, 1)));
    EXPECT_FALSE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str()));
    // The disk outlives its snapshot because the disk of S2 is stacked on it.
    EXPECT_TRUE(File_Exists(vm.path("vm.vmdk").c_str()));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    ASSERT_NE(nullptr, g.info->root->firstChild);
    // The child moves up to the place of the deleted node, directly below the root, and stays
    // current.
    EXPECT_EQ(2, g.info->root->firstChild->uid);
    EXPECT_EQ(2, g.info->current->uid);
}

TEST(SnapshotDelete, RefusalsDeleteNothing)
{
    struct Case {
        const char *what;
        std::string extra;
        int uids[3];
        int count;
        uint32 type;
    } cases[] = {
        {"unknown uid in the middle", "", {1, 9, 2}, 3, SNAPSHOTERR_NOTFOUND},
        {"uid 0", "", {2, 0}, 2, SNAPSHOTERR_INVAL},
        {"template", "templateVM = \"TRUE\"\n", {2}, 1, SNAPSHOTERR_TEMPLATE},
    };
    for (Case &c : cases) {
        VMBundle vm;
        TwoSnapshots(vm, c.extra);
        std::string vmsd = ReadFile(vm.vmsd());
        EXPECT_EQ(c.type, TypeOf(Snapshot_Delete(vm.cfg().c_str(), NULL, NULL, c.uids, c.count,
                                                 FALSE, FALSE)))
            << c.what;
        EXPECT_EQ(vmsd, ReadFile(vm.vmsd())) << c.what;
        EXPECT_TRUE(File_Exists(vm.path("vm-Snapshot1.vmsn").c_str())) << c.what;
        EXPECT_TRUE(File_Exists(vm.path("vm-Snapshot2.vmsn").c_str())) << c.what;
    }
}

TEST(SnapshotDelete, ASuspendStateCheckpointStaysResumable)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
                   "checkpoint.vmState = \"vm.vmss\"\n");
    vm.write("vm.vmss", "suspend state");
    vm.write("vm.vmem", "memory");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S", NULL, 0, FALSE, &uid)));
    // discardVMState is FALSE by default here. The checkpoint is also the state the suspended VM
    // resumes from, so its files have to outlive the snapshot.
    ASSERT_EQ(0u, TypeOf(Delete(vm, uid)));
    EXPECT_EQ("suspend state", ReadFile(vm.path("vm-Snapshot1.vmsn")));
    EXPECT_EQ("memory", ReadFile(vm.path("vm-Snapshot1.vmem")));
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoReadAndExpand(vm.cfg().c_str(), NULL, NULL,
                                                         SNAPSHOT_OPEN_READ, &g.info)));
    // The expanding read gives the full path of the state file. With the snapshot gone the file
    // belongs to the VM alone, so the read-only mark is dropped.
    EXPECT_EQ(vm.path("vm-Snapshot1.vmsn"), std::string(g.info->vmState));
    EXPECT_FALSE(g.info->vmStateReadOnly);
}

TEST(SnapshotDelete, DisksMarkedNotDeletableAreNeverMergedAway)
{
    VMBundle vm;
    TwoSnapshots(vm);
    // This marks the disk in the middle, the one that deleting S2 leaves without an owner.
    // Consolidation still reports success, but leaves the chain as it is.
    vm.appendToDisk("vm-000001.vmdk", "ddb.deletable = \"false\"");
    ASSERT_EQ(0u, TypeOf(Delete(vm, 2)));
    ASSERT_EQ(0u, TypeOf(Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)));
    EXPECT_EQ("vm-000002.vmdk", vm.currentDisk());
    EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
    EXPECT_TRUE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
}

TEST(SnapshotDelete, OnlineConsolidationIsPreparedMergedElsewhereAndFinished)
{
    VMBundle vm;
    TwoSnapshots(vm);
    ASSERT_EQ(0u, TypeOf(Delete(vm, 2)));
    SnapshotConsolidateWorkItem *item = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_ConsolidateWorkItemGet(vm.cfg().c_str(), NULL, NULL, &item)));
    ASSERT_TRUE(item->prepared);
    ASSERT_EQ(2, item->numFiles);
    // The files are listed from the top down: the delta to be merged first, then the parent that
    // receives it.
    EXPECT_EQ(vm.path("vm-000002.vmdk"), item->files[0]);
    EXPECT_EQ(vm.path("vm-000001.vmdk"), item->files[1]);
    EXPECT_EQ(2, item->count);
    EXPECT_TRUE(item->inCurrentChain);
    EXPECT_EQ(0, item->distance);
    EXPECT_STREQ("ide0:0", item->device);

    DiskLibHandleInt *chain = NULL;
    // An option the call does not accept is refused. The mask keeps the low byte of the result,
    // which holds the error code.
    EXPECT_EQ((uint32)DISKLIB_INVAL, Snapshot_ConsolidateWorkItemOpenDisks(item, 0x2, &chain) & 0xff);
    ASSERT_EQ(0u, Snapshot_ConsolidateWorkItemOpenDisks(item, 0, &chain));
    ASSERT_NE(nullptr, chain);
    // The item covers two files, but the opened chain reaches down to vm.vmdk and so has three
    // links.
    EXPECT_EQ(3, DiskLib_NumLinks(chain));
    DiskLib_Close(chain);
    // What the process running the VM does with the open chain.
    ASSERT_EQ(0u, SnapshotDiskCombine(item->files[0], item->count, NULL));
    // The merge has only changed disk contents. This step moves the VM to vm-000001.vmdk and
    // removes the merged delta, so it has to come after the merge and before the item is freed.
    ASSERT_EQ(0u, TypeOf(Snapshot_ConsolidateWorkItemDone(item)));
    Snapshot_FreeConsolidateWorkItem(item);
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
    EXPECT_FALSE(File_Exists(vm.path("vm-000002.vmdk").c_str()));
    // The surviving disk must hold both layers: its own 2 at 64k and the 3 at 128k that came from
    // the removed delta.
    std::string reads = RunTool("qemu-io -f vmdk -c 'read -P 3 128k 64k' -c 'read -P 2 64k 64k' " +
                                Quote(vm.path("vm-000001.vmdk")));
    EXPECT_EQ(std::string::npos, reads.find("verification failed")) << reads;
    EXPECT_EQ(0, Snapshot_CountConsolidateWorkItems(vm.cfg().c_str(), NULL, NULL));
}

}  // namespace

namespace {

// A disk another holder has locked stops the consolidation before anything is merged; once it
// is free the same consolidation runs.
TEST(SnapshotDelete, ConsolidatingALockedDiskIsRefusedAsBusy)
{
    VMBundle vm;
    TwoSnapshots(vm);
    ASSERT_EQ(0u, TypeOf(Delete(vm, 2)));
    std::string vmsd = ReadFile(vm.vmsd());
    // The extent file holds the data, so its bytes would show even a merge that was started and
    // then stopped.
    std::string delta = ReadFile(vm.path("vm-000002-s001.vmdk"));
    int lockError = 0;
    // The lock is on the delta that would be merged and is held throughout the refused call.
    void *token = FileLock_Lock(vm.path("vm-000002.vmdk").c_str(), FALSE, 0, &lockError);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLOCKED,
              TypeOf(Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)));
    FileLock_Unlock(vm.path("vm-000002.vmdk").c_str(), token);
    EXPECT_EQ(vmsd, ReadFile(vm.vmsd()));
    EXPECT_TRUE(delta == ReadFile(vm.path("vm-000002-s001.vmdk")));
    // Succeeding now also shows that the refusal left the pending work recorded and the disks free
    // to be opened.
    ASSERT_EQ(0u, TypeOf(Snapshot_Consolidate(vm.cfg().c_str(), NULL, NULL, NULL, NULL)));
    EXPECT_EQ("vm-000001.vmdk", vm.currentDisk());
}

}  // namespace
