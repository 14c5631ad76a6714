/*
 * Clones and deletes virtual machines on disk images in a bundle folder, then checks the outcome
 * with qemu, the file system and the snapshot data read back. Many tests start from one chain of
 * two snapshots in which each disk holds its own byte pattern at its own offset, so the patterns a
 * clone shows tell which state it was made from. A linked clone is recorded in both VMs, and
 * deleting it has to clear the source's record. Refused or stopped operations are checked for
 * leaving files as they were.
 */
#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "fileLock.h"
#include "msg.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::Quote;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// Ignores the progress value and answers TRUE at each call, as the clones here are meant to run to
// their end or fail by themselves.
Bool NoProgress(void *, int)
{
    return TRUE;
}

using snaptest::QemuReads;
using snaptest::QemuWrite;

// S1 on vm.vmdk (pattern 1), S2 on vm-000001.vmdk (pattern 2 at 64k), the current state on
// vm-000002.vmdk (pattern 3 at 128k).
void TwoSnapshots(const VMBundle &vm, const std::string &extra = "")
{
    // Order matters: each pattern is written while its disk is the newest, before the next
    // snapshot makes that disk a parent. A later write to a parent would change what the disks
    // above it show.
    vm.makeDisk("vm.vmdk");
    vm.writeConfig(
        "displayName = \"src\"\nide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"vm.vmdk\"\n" +
        extra);
    vm.write("nvram", "firmware");
    QemuWrite(vm.path("vm.vmdk"), 1, "0");
    // Overwritten by the second snapshot and not handed back; the tests name S1 and S2 by the
    // literal ids 1 and 2.
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    QemuWrite(vm.path("vm-000001.vmdk"), 2, "64k");
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S2", NULL, 0, FALSE, &uid)));
    QemuWrite(vm.path("vm-000002.vmdk"), 3, "128k");
}

// Names each clone "copy", which the linked clone test looks for as the display name. An uid of 0
// stands for the current state.
SnapshotError Clone(const VMBundle &vm, int uid, int type, const std::string &dest,
                    SnapshotCloneParams *params = NULL)
{
    return Snapshot_CloneEx(vm.cfg().c_str(), NULL, NULL, uid, type, dest.c_str(), "copy", params,
                            NoProgress, NULL);
}

SnapshotError ReadVM(const std::string &cfg, int mode, SnapshotConfigInfo **info)
{
    return SnapshotConfigInfoRead(cfg.c_str(), NULL, NULL, FALSE, mode, info);
}

TEST(SnapshotClone, LinkedCloneBuildsOnTheSnapshotDiskAndIsUnlinkedWhenDeleted)
{
    VMBundle vm;
    TwoSnapshots(vm);
    std::string dest = vm.path("clone/new.rux");
    RunTool("mkdir -p " + Quote(vm.path("clone")));
    ASSERT_EQ(0u, TypeOf(Clone(vm, 2, SNAPSHOT_CLONE_LINKED, dest)));

    // S2 holds vm-000001.vmdk, so the clone's delta hangs from that disk and passes by
    // vm-000002.vmdk, where the current state writes. Pattern 2 at 64k is therefore visible, and
    // 128k reads as zeros.
    EXPECT_EQ("vm-cl1.vmdk > vm-000001.vmdk > vm.vmdk",
              snaptest::QemuChain(vm.path("clone/vm-cl1.vmdk")));
    EXPECT_TRUE(QemuReads(vm.path("clone/vm-cl1.vmdk"), 2, "64k"));
    EXPECT_TRUE(QemuReads(vm.path("clone/vm-cl1.vmdk"), 0, "128k"));  // not the current state's
    // The source's file is called nvram; the copy is named after the clone's configuration,
    // new.rux giving new.nvram.
    EXPECT_EQ("firmware", ReadFile(vm.path("clone/new.nvram")));
    {
        // The link is kept at both ends: cloneOf in the clone names the source's configuration,
        // and the clones list of S2 names the clone's. The block ends both guards before the
        // deletion works on the same two VMs.
        InfoGuard clone;
        ASSERT_EQ(0u, TypeOf(ReadVM(dest, SNAPSHOT_OPEN_READ, &clone.info)));
        ASSERT_NE(nullptr, clone.info->cloneOf);
        EXPECT_EQ(vm.cfg(), clone.info->cloneOf->str);
        EXPECT_STREQ("copy", clone.info->displayName);
        EXPECT_EQ(nullptr, clone.info->root->firstChild);  // no snapshots of its own
        InfoGuard src;
        ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &src.info)));
        SnapshotTreeInt *s2 = SnapshotTreeIntFind(src.info->root, 2);
        ASSERT_NE(nullptr, s2->clones);
        EXPECT_EQ(dest, s2->clones->str);
    }

    // For a linked clone, parent receives the path of the source's configuration, and the caller
    // has to free it.
    char *parent = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(dest.c_str(), FALSE, NULL, NULL, &parent)));
    ASSERT_NE(nullptr, parent);
    EXPECT_EQ(vm.cfg(), parent);
    free(parent);
    // The folder itself is in the list, since nothing is left in it once the clone's files are
    // gone.
    for (const char *gone :
         {"clone/vm-cl1.vmdk", "clone/new.rux", "clone/new.vmsd", "clone/new.nvram", "clone"}) {
        EXPECT_FALSE(File_Exists(vm.path(gone).c_str())) << gone;
    }
    EXPECT_TRUE(QemuReads(vm.path("vm-000001.vmdk"), 2, "64k"));  // the parent keeps its disks
    // Read afresh, because the information loaded earlier dates from before the deletion.
    InfoGuard src;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &src.info)));
    EXPECT_EQ(nullptr, SnapshotTreeIntFind(src.info->root, 2)->clones);
}

TEST(SnapshotClone, FullClonesCopyTheChosenStateIntoStandAloneDisks)
{
    // Expected bytes by state. The current state (0) sees all three disks, so 2 at 64k and 3 at
    // 128k; S2 ends at vm-000001.vmdk, so 2 and zeros; S1 is vm.vmdk alone, so zeros at both.
    // Pattern 1 at offset 0 is common to all three.
    struct Case {
        int uid;
        int pattern64k;
        int pattern128k;
    } cases[] = {{0, 2, 3}, {2, 2, 0}, {1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        // A new bundle for each case, as full.rux from the round before would make the destination
        // exist already.
        VMBundle vm;
        TwoSnapshots(vm);
        std::string dest = vm.path("full.rux");
        ASSERT_EQ(0u, TypeOf(Clone(vm, c.uid, SNAPSHOT_CLONE_FULL, dest)));
        InfoGuard clone;
        ASSERT_EQ(0u, TypeOf(ReadVM(dest, SNAPSHOT_OPEN_READ, &clone.info)));
        ASSERT_EQ(1, clone.info->currentState->numDisks);
        std::string disk = clone.info->currentState->disks[0].fileName;
        // A name without a slash means that the disk lies beside the clone's configuration.
        EXPECT_EQ(std::string::npos, disk.find('/')) << disk;
        EXPECT_EQ(disk, snaptest::QemuChain(vm.path(disk)));  // no parent
        EXPECT_TRUE(QemuReads(vm.path(disk), 1, "0"));
        EXPECT_TRUE(QemuReads(vm.path(disk), c.pattern64k, "64k"));
        EXPECT_TRUE(QemuReads(vm.path(disk), c.pattern128k, "128k"));
        EXPECT_EQ(nullptr, clone.info->cloneOf);
    }
}

TEST(SnapshotClone, RefusedClonesLeaveEverythingAsItWas)
{
    VMBundle vm;
    // Made before the helper runs, because the extra configuration lines name this disk and the
    // helper takes snapshots of the VM.
    vm.makeDisk("ind.vmdk");
    TwoSnapshots(vm,
                 "ide1:0.present = \"TRUE\"\nide1:0.fileName = \"ind.vmdk\"\n"
                 "ide1:0.mode = \"independent-persistent\"\n");
    vm.write("taken.rux", "keep me");
    // The third field is the crypto mode and the fourth the disk type. Each set departs from the
    // zero values in one of them, for the two linked rows that pass parameters.
    SnapshotCloneParams sparse = {FALSE, FALSE, 0, 2};
    SnapshotCloneParams plain = {FALSE, FALSE, 1, 0};
    // Type 0 is a full clone and type 1 a linked one. Flags of 3 are 1 plus the overwrite bit 2.
    // The VM has the snapshots 1 and 2, so uid 7 finds nothing.
    struct Case {
        const char *what;
        int uid;
        int type;
        int flags;
        const char *dest;
        SnapshotCloneParams *params;
        uint32 expected;
    } cases[] = {
        {"linked clone of the current state", 0, 1, 1, "a.rux", NULL, SNAPSHOTERR_INVAL},
        {"unknown clone type", 0, 3, 0, "a.rux", NULL, SNAPSHOTERR_INVAL},
        {"unsupported clone type", 2, 2, 0, "a.rux", NULL, SNAPSHOTERR_INVAL},
        {"full clone with overwrite", 0, 0, 3, "a.rux", NULL, SNAPSHOTERR_INVAL},
        {"linked clone changing disk type", 2, 1, 1, "a.rux", &sparse, SNAPSHOTERR_INVAL},
        {"linked clone dropping encryption", 2, 1, 1, "a.rux", &plain, SNAPSHOTERR_INVAL},
        {"linked clone of an independent disk", 2, 1, 1, "a.rux", NULL, SNAPSHOTERR_INVAL},
        {"existing destination", 0, 0, 1, "taken.rux", NULL, SNAPSHOTERR_EXISTS},
        {"unknown snapshot", 7, 0, 1, "a.rux", NULL, SNAPSHOTERR_NOTFOUND},
    };
    // A linked clone is recorded in the source's snapshot file, so comparing its text after the
    // loop shows whether a refused one left an entry.
    std::string before = ReadFile(vm.vmsd());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest = vm.path(c.dest);
        EXPECT_EQ(c.expected, TypeOf(Snapshot_CloneWithFlags(vm.cfg().c_str(), NULL, NULL, c.uid,
                                                             c.type, c.flags, dest.c_str(), "x",
                                                             c.params, NoProgress, NULL)));
        // Checked after each row because the rows share one bundle: a leftover a.rux would turn
        // later refusals into SNAPSHOTERR_EXISTS.
        EXPECT_FALSE(File_Exists(vm.path("a.rux").c_str()));
        EXPECT_FALSE(File_Exists(vm.path("a.vmsd").c_str()));
        EXPECT_FALSE(File_Exists(vm.path("vm-cl1.vmdk").c_str()));
    }
    EXPECT_EQ("keep me", ReadFile(vm.path("taken.rux")));
    EXPECT_EQ(before, ReadFile(vm.vmsd()));
}

TEST(SnapshotClone, SpaceForAFullCloneIsTheSumOfItsDisks)
{
    VMBundle vm;
    TwoSnapshots(vm);
    uint64 current = 0;
    uint64 first = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSpaceRequiredForClone(vm.cfg().c_str(), NULL, NULL, 0, NULL,
                                                           &current)));
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSpaceRequiredForClone(vm.cfg().c_str(), NULL, NULL, 1, NULL,
                                                           &first)));
    EXPECT_GT(current, 0u);
    // The current state needs three disks and S1 just vm.vmdk, so its sum can't be smaller. The
    // exact sizes are left open.
    EXPECT_GE(current, first);
    uint64 none = 0;
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND, TypeOf(Snapshot_GetSpaceRequiredForClone(
                                        vm.cfg().c_str(), NULL, NULL, 9, NULL, &none)));
}

TEST(SnapshotDeleteVM, DeletesTheVMsOwnFilesAndNothingOutsideItsDirectory)
{
    VMBundle vm;
    RunTool("mkdir -p " + Quote(vm.path("dir")) + " " + Quote(vm.path("other")));
    std::string cfg = vm.path("dir/vm.rux");
    // One disk is in the VM's folder and the other in a sibling folder, so the deletion meets a
    // disk it must not touch.
    ombrix::test::RunTool("cd " + Quote(vm.path("")) +
                          " && qemu-img create -q -f vmdk dir/vm.vmdk 1M"
                          " && qemu-img create -q -f vmdk other/shared.vmdk 1M");
    vm.write("dir/vm.rux",
             "config.version = \"8\"\ndisplayName = \"vm\"\n"
             "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n"
             "ide0:1.present = \"TRUE\"\n"
             "ide0:1.fileName = \"../other/shared.vmdk\"\n"
             "sched.swap.derivedName = \"../other/swap\"\n"
             "nvram = \"vm.nvram\"\n");
    // Of these files the configuration names just vm.nvram; the others have to be recognised by
    // their names, upper-case extensions included.
    const char *owned[] = {
        "dir/vm.nvram",      "dir/ombrix.log",         "dir/ombrix-1.log", "dir/status",
        "dir/core",          "dir/crash.dmp",          "dir/stats32-7",    "dir/vm.ruxf",
        "dir/scripts/a.XML", "dir/vm-screenshot-3.png"};
    // Near misses and outsiders: ombrix-x.log has a letter where ombrix-1.log has a number, the
    // .bak only starts like a screenshot, and other/swap is named in the configuration but lies
    // outside the folder.
    const char *kept[] = {"other/swap", "dir/ombrix-x.log", "dir/notes.txt",
                          "dir/vm-screenshot-3.png.bak"};
    for (const char *f : owned) {
        // The parent folder is made first for the sake of dir/scripts, which doesn't exist yet.
        RunTool("mkdir -p \"$(dirname " + Quote(vm.path(f)) + ")\"");
        vm.write(f, "x");
    }
    for (const char *f : kept) {
        vm.write(f, "x");
    }
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(cfg.c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    // The delta of the outside disk is put in the VM's own folder, so it belongs to the VM
    // although its parent does not.
    ASSERT_TRUE(File_Exists(vm.path("dir/shared-000001.vmdk").c_str()));

    char *parent = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(cfg.c_str(), FALSE, NULL, NULL, &parent)));
    // This VM is no linked clone, so there is no parent to report and nothing to free.
    EXPECT_EQ(nullptr, parent);
    for (const char *f : owned) {
        EXPECT_FALSE(File_Exists(vm.path(f).c_str())) << f;
    }
    // These come from the VM and its snapshot. The scripts folder goes too, while dir itself has
    // to stay for the kept files in it.
    for (const char *f : {"dir/vm.rux", "dir/vm.vmsd", "dir/vm.vmdk", "dir/vm-000001.vmdk",
                          "dir/vm-Snapshot1.vmsn", "dir/scripts", "dir/shared-000001.vmdk"}) {
        EXPECT_FALSE(File_Exists(vm.path(f).c_str())) << f;
    }
    for (const char *f : kept) {
        EXPECT_TRUE(File_Exists(vm.path(f).c_str())) << f;
    }
    EXPECT_TRUE(File_Exists(vm.path("other/shared.vmdk").c_str()));
}

// A descriptor of the VM's folder that names an extent elsewhere (copied or crafted): the
// disk stays with that extent, the rest of the VM goes, and the message names the disk.
TEST(SnapshotDeleteVM, ADiskWithAnExtentElsewhereIsLeftAndNamed)
{
    // A second temporary folder, so that the extent lies outside the VM's folder.
    ombrix::test::TempDir elsewhere;
    RunTool("cd " + Quote(elsewhere.path()) +
            " && qemu-img create -q -f vmdk -o subformat=monolithicFlat d.vmdk 1M");
    std::string extent = elsewhere.file("d-flat.vmdk");
    std::string text = ReadFile(elsewhere.file("d.vmdk"));
    size_t at = text.find("\"d-flat.vmdk\"");
    ASSERT_NE(std::string::npos, at) << text;
    // The 13 characters are the 11 of d-flat.vmdk and its two quotes. The full path takes their
    // place, and at remains valid for undoing this below.
    text.replace(at, 13, "\"" + extent + "\"");
    VMBundle vm;
    std::string disk = vm.write("vm.vmdk", text);
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    vm.write("vm.nvram", "firmware");

    // Empties the message list, so that what is found afterwards comes from this deletion.
    Msg_Reset(FALSE);
    char *parent = NULL;
    // Leaving the disk behind still counts as success; the caller learns of it from the message
    // alone.
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), FALSE, NULL, NULL, &parent)));
    EXPECT_TRUE(File_Exists(extent.c_str()));
    EXPECT_TRUE(File_Exists(disk.c_str()));
    EXPECT_FALSE(File_Exists(vm.cfg().c_str()));
    // The id has to be looked at first, since fetching the text on the next line also clears the
    // list.
    EXPECT_STREQ(SNAPSHOT_DELETEVM_LEFT_MSG_ID, Msg_GetMsgListId(Msg_GetMsgList()));
    std::string message = Msg_GetMessagesAndReset();
    EXPECT_NE(std::string::npos, message.find(disk)) << message;

    // With its extent beside it, the same disk goes and nothing is said.
    RunTool("mv " + Quote(extent) + " " + Quote(vm.path("d-flat.vmdk")));
    // Puts the short name back: the quoted path is as long as extent plus two quotes.
    text.replace(at, extent.size() + 2, "\"d-flat.vmdk\"");
    vm.write("vm.vmdk", text);
    // The first deletion removed the configuration, so the second one needs it written again.
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), FALSE, NULL, NULL, &parent)));
    EXPECT_FALSE(File_Exists(disk.c_str()));
    EXPECT_FALSE(File_Exists(vm.path("d-flat.vmdk").c_str()));
    EXPECT_FALSE(Msg_Present());
}

TEST(SnapshotDeleteVM, KeepDisksKeepsEveryDiskAndTheDirectory)
{
    VMBundle vm;
    TwoSnapshots(vm);
    char *parent = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), TRUE, NULL, NULL, &parent)));
    // Both parents and the current delta are kept, so the whole chain still opens, while the
    // snapshot's own state file goes with the configuration.
    for (const char *f : {"vm.vmdk", "vm-000001.vmdk", "vm-000002.vmdk"}) {
        EXPECT_TRUE(File_Exists(vm.path(f).c_str())) << f;
    }
    for (const char *f : {"vm.rux", "vm.vmsd", "nvram", "vm-Snapshot1.vmsn"}) {
        EXPECT_FALSE(File_Exists(vm.path(f).c_str())) << f;
    }
}

TEST(SnapshotDeleteVM, ALockedDiskStopsTheDeletionBeforeAnythingIsDeleted)
{
    VMBundle vm;
    TwoSnapshots(vm);
    int lockError = 0;
    // The locked disk is the middle of the chain, neither the base nor the current one, so the
    // deletion has to look at the parents too before it removes its first file.
    void *token = FileLock_Lock(vm.path("vm-000001.vmdk").c_str(), FALSE, 0, &lockError);
    ASSERT_NE(nullptr, token);
    char *parent = NULL;
    EXPECT_EQ(SNAPSHOTERR_LOCKED,
              TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), FALSE, NULL, NULL, &parent)));
    FileLock_Unlock(vm.path("vm-000001.vmdk").c_str(), token);
    // With vm.vmdk and vm-000002.vmdk on both sides of the locked disk still there, no part of the
    // chain was deleted ahead of the failure.
    for (const char *f :
         {"vm.rux", "vm.vmsd", "nvram", "vm-Snapshot1.vmsn", "vm.vmdk", "vm-000002.vmdk"}) {
        EXPECT_TRUE(File_Exists(vm.path(f).c_str())) << f;
    }
}

// A disk that is there but cannot be opened (its extent's name taken by a folder) would be
// left behind: the deletion stops before anything is deleted.
TEST(SnapshotDeleteVM, ADiskThatCannotBeOpenedStopsTheDeletion)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    vm.write("nvram", "firmware");
    // The descriptor vm.vmdk stays in place, so the disk is found but its extent can't be opened
    // as a file.
    RunTool("rm " + Quote(vm.path("vm-s001.vmdk")) + " && mkdir " + Quote(vm.path("vm-s001.vmdk")));
    char *parent = NULL;
    // Any error will do here; what counts is that the files below are still there.
    EXPECT_NE(0u, TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), FALSE, NULL, NULL, &parent)));
    for (const char *f : {"vm.rux", "nvram", "vm.vmdk", "vm-s001.vmdk"}) {
        EXPECT_TRUE(File_Exists(vm.path(f).c_str())) << f;
    }
    // Keeping the disks, the deletion goes on as before.
    EXPECT_EQ(0u, TypeOf(Snapshot_DeleteVM(vm.cfg().c_str(), TRUE, NULL, NULL, &parent)));
    // The same unreadable disk is no obstacle when disks are kept: the configuration goes and the
    // descriptor stays.
    EXPECT_FALSE(File_Exists(vm.cfg().c_str()));
    EXPECT_TRUE(File_Exists(vm.path("vm.vmdk").c_str()));
}

TEST(SnapshotDeleteVM, ALinkedCloneWhoseParentIsGoneIsStillDeleted)
{
    VMBundle vm;
    TwoSnapshots(vm);
    std::string dest = vm.path("c/new.rux");
    RunTool("mkdir -p " + Quote(vm.path("c")));
    ASSERT_EQ(0u, TypeOf(Clone(vm, 2, SNAPSHOT_CLONE_LINKED, dest)));
    // Moves just the configuration, so the path recorded in the clone leads nowhere while the
    // parent disks are still in place.
    RunTool("mv " + Quote(vm.cfg()) + " " + Quote(vm.path("moved.rux")));
    char *parent = NULL;
    char bogus[] = "x";
    // The parent argument must point to NULL on entry. The refusal has to come before any
    // deletion, because the next call deletes this same clone.
    char *notNull = bogus;
    EXPECT_EQ(SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_DeleteVM(dest.c_str(), FALSE, NULL, NULL, &notNull)));
    ASSERT_EQ(0u, TypeOf(Snapshot_DeleteVM(dest.c_str(), FALSE, NULL, NULL, &parent)));
    // Not checked for a value, as the source is gone; free accepts NULL as well.
    free(parent);
    EXPECT_FALSE(File_Exists(dest.c_str()));
    EXPECT_FALSE(File_Exists(vm.path("c/vm-cl1.vmdk").c_str()));
    // The clone's delta was removed, but the source's disk under it is not the clone's to delete.
    EXPECT_TRUE(File_Exists(vm.path("vm-000001.vmdk").c_str()));
}

}  // namespace
