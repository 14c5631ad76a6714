/*
 * Exercises the calls that read a VM's snapshot tree and those that edit its settings, recently
 * used list and references to missing files. Some tests write a descriptor by hand to get an exact
 * tree, others take real snapshots or clones to get real disk chains. After an edit the tests read
 * the state back from disk with a new call, so they compare what was stored and not what a caller
 * still held. Lists and info records handed out by the calls belong to the caller, who frees them
 * with the matching function.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file.h"
#include "logCapture.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotQuery.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using snaptest::InfoGuard;
using snaptest::Quote;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// 1 -> {2, 3}, 2 -> 4; the current state is on 4. Screenshot 6 hangs below 3.
const char kTree[] =
    "snapshot.lastUID = \"6\"\n"
    "snapshot.current = \"4\"\n"
    "snapshot.numSnapshots = \"4\"\n"
    "snapshot0.uid = \"1\"\nsnapshot0.filename = \"s1.vmsn\"\nsnapshot0.displayName = \"one\"\n"
    "snapshot0.numDisks = \"2\"\n"
    "snapshot0.disk0.fileName = \"a.vmdk\"\nsnapshot0.disk0.node = \"ide0:0\"\n"
    "snapshot0.disk1.fileName = \"b.vmdk\"\nsnapshot0.disk1.node = \"ide0:1\"\n"
    "snapshot1.uid = \"2\"\nsnapshot1.filename = \"s2.vmsn\"\nsnapshot1.parent = \"1\"\n"
    "snapshot1.numClones = \"1\"\nsnapshot1.clone0 = \"/x/c.rux\"\n"
    "snapshot2.uid = \"3\"\nsnapshot2.filename = \"s3.vmsn\"\nsnapshot2.parent = \"1\"\n"
    "snapshot3.uid = \"4\"\nsnapshot3.filename = \"s4.vmsn\"\nsnapshot3.parent = \"2\"\n"
    "snapshot.mru.maxNum = \"3\"\n"
    "snapshot.mru0.uid = \"5\"\nsnapshot.mru1.uid = \"3\"\nsnapshot.mru2.uid = \"1\"\n";

// kTree with the disk files its snapshots name.
void WriteTree(const VMBundle &vm)
{
    // Used by the tests that change the descriptor. The flattening test just reads it and does
    // without the disks.
    vm.writeDescriptor(kTree);
    vm.makeDisk("a.vmdk");
    vm.makeDisk("b.vmdk");
}

// Owns the info a call hands out and frees it on scope exit, so an ASSERT that leaves the test
// early does not leak it.
struct InfoFree {
    SnapshotInfo *info = NULL;
    ~InfoFree() { Snapshot_FreeSnapshotInfo(info); }
};

std::vector<std::string> Strings(const SnapshotStringList *list)
{
    std::vector<std::string> out;
    for (; list != NULL; list = list->next) {
        // A std::string must not be built from NULL, so an entry without text is shown as
        // "(null)". This keeps the number of entries visible.
        out.push_back(list->str != NULL ? list->str : "(null)");
    }
    return out;
}

// Reads the list back with a new query. The returned vector is a copy made before f frees the
// info, and it is empty if the query fails.
std::vector<int> Mru(const VMBundle &vm)
{
    InfoFree f;
    EXPECT_EQ(0u, TypeOf(Snapshot_GetSnapshotInfo(vm.cfg().c_str(), NULL, NULL, &f.info)));
    return f.info != NULL ? std::vector<int>(f.info->mru, f.info->mru + f.info->mruCount)
                          : std::vector<int>();
}

TEST(SnapshotQuery, TheTreeIsFlattenedDepthFirstWithItsLinks)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor(kTree);
    InfoFree f;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSnapshotInfo(vm.cfg().c_str(), NULL, NULL, &f.info)));
    SnapshotInfo *i = f.info;
    ASSERT_EQ(4, i->numSnapshots);
    std::vector<int> uids;
    for (int k = 0; k < i->numSnapshots; k++) {
        uids.push_back(i->entries[k].uid);
    }
    // Depth first: 1, its child 2, then 4 below 2, and 3 last. So uid 4 has index 2 and uid 3 has
    // index 3.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), uids);
    // Links between entries are indexes into entries, not uids, and -1 means none. Entry 1 (uid 2)
    // has nextSibling 3, which is uid 3, and firstChild 2, which is uid 4.
    EXPECT_EQ(1, i->entries[0].firstChild);
    EXPECT_EQ(-1, i->entries[0].parent);
    EXPECT_EQ(3, i->entries[1].nextSibling);
    EXPECT_EQ(2, i->entries[1].firstChild);
    EXPECT_EQ(1, i->entries[2].parent);
    EXPECT_EQ(0, i->entries[3].parent);
    EXPECT_EQ(2, i->currentIndex);
    // The list comes out in reverse of the descriptor, where a.vmdk is disk0 and b.vmdk is disk1.
    EXPECT_EQ((std::vector<std::string>{"b.vmdk", "a.vmdk"}), Strings(i->entries[0].diskFiles));
    // There is one entry for each disk even when no auxiliary file is set, which keeps this list
    // in step with diskFiles.
    EXPECT_EQ((std::vector<std::string>{"(null)", "(null)"}), Strings(i->entries[0].auxDiskFiles));
    EXPECT_EQ((std::vector<std::string>{"/x/c.rux"}), Strings(i->entries[1].clones));
    // The descriptor stores 5, 3, 1. No snapshot has uid 5, so it is dropped, the others move up,
    // and a 0 fills the third slot.
    EXPECT_EQ((std::vector<int>{3, 1, 0}), std::vector<int>(i->mru, i->mru + 3));

    SnapshotInfo *copy = Snapshot_CopySnapshotInfo(i);
    // The original is freed before the copy is looked at, so the copy must own its strings and
    // lists. f then takes over the copy, which leaves one owner for each record.
    Snapshot_FreeSnapshotInfo(f.info);
    f.info = copy;
    EXPECT_STREQ("one", copy->entries[0].displayName);
    EXPECT_EQ((std::vector<std::string>{"/x/c.rux"}), Strings(copy->entries[1].clones));

    std::string tree;
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    SnapshotPrintTree(g.info->root, &tree, -1);
    // Each node takes a column eight characters wide. A first child goes on its parent's line, and
    // a further child starts a new line under it with an arrow.
    EXPECT_EQ("1       2       4       \n+------>3       \n", tree);
}

TEST(SnapshotQuery, AVMWithoutSnapshotsHasAnEmptyTreeAndFourEmptyMRUSlots)
{
    VMBundle vm;
    vm.writeConfig("");
    InfoFree f;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetSnapshotInfo(vm.cfg().c_str(), NULL, NULL, &f.info)));
    EXPECT_EQ(0, f.info->numSnapshots);
    EXPECT_EQ(-1, f.info->currentIndex);
    // No descriptor was written, so the list has its default length of four. A 0 marks an empty
    // slot.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Mru(vm));
}

TEST(SnapshotQuery, TheMRUListKeepsOnlySnapshotsThatExist)
{
    VMBundle vm;
    vm.writeConfig("");
    WriteTree(vm);
    // No snapshot has uid 9, so the stored list closes up to 2, 4 and is filled with 0 to the
    // three slots asked for.
    int set[] = {2, 9, 4};
    ASSERT_EQ(0u, TypeOf(Snapshot_SetMRU(vm.cfg().c_str(), NULL, NULL, 3, set)));
    EXPECT_EQ((std::vector<int>{2, 4, 0}), Mru(vm));
    // A push puts uid first, removes its older entry and cuts or extends the list to max slots.
    // Pushing 4 with max 2 onto 1, 2, 3, 4 gives 4, 1; pushing 3 with max 3 onto a list of just 1
    // gives 3, 1, 0.
    struct Case {
        std::vector<int> before;
        int uid;
        int max;
        std::vector<int> after;
    } cases[] = {
        {{1, 4, 3, 0}, 4, 4, {4, 1, 3, 0}},
        {{1, 2, 3, 4}, 4, 2, {4, 1}},
        {{1}, 3, 3, {3, 1, 0}},
    };
    for (const Case &c : cases) {
        std::vector<int> before = c.before;
        // Sets the whole list anew for each case, length included, so no case depends on the one
        // before.
        ASSERT_EQ(0u, TypeOf(Snapshot_SetMRU(vm.cfg().c_str(), NULL, NULL, (int)before.size(),
                                             before.data())));
        ASSERT_EQ(0u, TypeOf(Snapshot_PushMRU(vm.cfg().c_str(), NULL, NULL, c.uid, c.max)));
        EXPECT_EQ(c.after, Mru(vm));
    }
    // A uid of 0 is refused because 0 stands for an empty slot, and a list of 0 slots could not
    // hold the pushed uid.
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_PushMRU(vm.cfg().c_str(), NULL, NULL, 0, 4)));
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_PushMRU(vm.cfg().c_str(), NULL, NULL, 1, 0)));
}

TEST(SnapshotQuery, SettingsChangeTheNamedSnapshotOnly)
{
    VMBundle vm;
    // Defines tiers 1 and 2, the ones the first Snapshot_SetInfo call assigns to snapshot 3.
    vm.writeConfig(
        "snapshot.numRollingTiers = \"2\"\n"
        "rollingTier0.uid = \"1\"\nrollingTier0.interval = \"60\"\n"
        "rollingTier1.uid = \"2\"\nrollingTier1.interval = \"60\"\n");
    WriteTree(vm);
    int tiers[] = {1, 2};
    ASSERT_EQ(0u, TypeOf(Snapshot_SetInfo(vm.cfg().c_str(), NULL, NULL, 3, "three", "text", 8, 2,
                                          tiers)));
    // Opens the descriptor again on each call, so it sees what Snapshot_SetInfo stored. The tiers
    // array ends with a 0, and a NULL array counts as no tiers.
    auto tiersOf = [&](int uid) {
        InfoGuard g;
        EXPECT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
        std::vector<int> out;
        SnapshotTreeInt *n = SnapshotTreeIntFind(g.info->root, uid);
        for (int *t = n->tiers; t != NULL && *t != 0; t++) {
            out.push_back(*t);
        }
        return out;
    };
    EXPECT_EQ((std::vector<int>{1, 2}), tiersOf(3));
    // A tier count of -1 leaves the tiers as they are, while the count of 0 in the next call
    // clears them. Name, text and flags are replaced in both calls.
    ASSERT_EQ(0u,
              TypeOf(Snapshot_SetInfo(vm.cfg().c_str(), NULL, NULL, 3, "3", NULL, 0, -1, NULL)));
    EXPECT_EQ((std::vector<int>{1, 2}), tiersOf(3));
    ASSERT_EQ(0u, TypeOf(Snapshot_SetInfo(vm.cfg().c_str(), NULL, NULL, 3, "3", NULL, 0, 0, NULL)));
    EXPECT_EQ((std::vector<int>{}), tiersOf(3));

    char *name = NULL;
    char *text = NULL;
    // Starts at -1 so that the 0 found below shows the call wrote it.
    int flags = -1;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetInfo(vm.cfg().c_str(), NULL, NULL, 3, &name, &text, &flags)));
    EXPECT_STREQ("3", name);
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, flags);
    free(name);
    // Two kinds of bad uid: 9 is a possible uid that the tree lacks, whereas 0 is refused as an
    // argument. Outputs the caller does not want may be NULL.
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_GetInfo(vm.cfg().c_str(), NULL, NULL, 9, NULL, NULL, NULL)));
    EXPECT_EQ(SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_GetInfo(vm.cfg().c_str(), NULL, NULL, 0, NULL, NULL, NULL)));
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_SetInfo(vm.cfg().c_str(), NULL, NULL, 9, "x", NULL, 0, -1, NULL)));
}

TEST(SnapshotQuery, DisksOfTheCurrentStateAndOfSnapshots)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    SnapshotStringList *devices = NULL;
    SnapshotStringList *files = NULL;
    int count = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_GetCurrentDisks(vm.cfg().c_str(), NULL, NULL, &devices, &files,
                                                  &count)));
    EXPECT_EQ(1, count);
    EXPECT_EQ((std::vector<std::string>{"ide0:0"}), Strings(devices));
    // The delta made by the snapshot is now the current disk. Files are given with their full
    // path, although the configuration names them without a folder.
    EXPECT_EQ((std::vector<std::string>{vm.path("vm-000001.vmdk")}), Strings(files));
    Snapshot_FreeStringList(devices);
    Snapshot_FreeStringList(files);
    files = NULL;
    // Snapshot 1 keeps the disk the VM had when it was taken, which is now the base of the delta.
    ASSERT_EQ(0u, TypeOf(Snapshot_GetDisksOfSnapshot(vm.cfg().c_str(), NULL, NULL, 1, NULL, &files,
                                                     &count)));
    EXPECT_EQ((std::vector<std::string>{vm.path("vm.vmdk")}), Strings(files));
    Snapshot_FreeStringList(files);
    // An unknown snapshot gives SNAPSHOTERR_INVAL here, where Snapshot_GetInfo answers
    // SNAPSHOTERR_NOTFOUND.
    EXPECT_EQ(SNAPSHOTERR_INVAL, TypeOf(Snapshot_GetDisksOfSnapshot(vm.cfg().c_str(), NULL, NULL, 7,
                                                                    NULL, NULL, NULL)));

    // Both flags start as the opposite of what the first lookup must return, so an output left
    // unwritten fails the test.
    Bool inSnapshot = FALSE;
    Bool isCurrent = TRUE;
    int states = 0;
    ASSERT_EQ(0u,
              TypeOf(Snapshot_LookupDisk(vm.cfg().c_str(), NULL, NULL, vm.path("vm.vmdk").c_str(),
                                         &inSnapshot, &isCurrent, &states)));
    EXPECT_TRUE(inSnapshot);
    EXPECT_FALSE(isCurrent);
    // Two states need vm.vmdk: snapshot 1 directly, and the current state through its delta.
    // isCurrent is still FALSE because it asks about the top disk of the current state,
    // vm-000001.vmdk.
    EXPECT_EQ(2, states);
    ASSERT_EQ(0u, TypeOf(Snapshot_LookupDisk(vm.cfg().c_str(), NULL, NULL,
                                             vm.path("vm-000001.vmdk").c_str(), &inSnapshot,
                                             &isCurrent, &states)));
    EXPECT_TRUE(isCurrent);
    EXPECT_GT(Snapshot_GetModifiedTime(vm.cfg().c_str()), 0);
    EXPECT_EQ(-1, Snapshot_GetModifiedTime(vm.path("none.rux").c_str()));
}

TEST(SnapshotQuery, AMovedCloneParentIsReportedAndSupplied)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    int uid = 0;
    ASSERT_EQ(0u, TypeOf(SnapshotCreate(vm.cfg().c_str(), NULL, NULL, "S1", NULL, 0, FALSE, &uid)));
    RunTool("mkdir -p " + Quote(vm.path("c")));
    std::string clone = vm.path("c/clone.rux");
    ASSERT_EQ(0u, TypeOf(Snapshot_CloneEx(
                      vm.cfg().c_str(), NULL, NULL, 1, SNAPSHOT_CLONE_LINKED, clone.c_str(), "c",
                      NULL, [](void *, int) { return (Bool)TRUE; }, NULL)));
    SnapshotMissingFile *missing = NULL;
    ASSERT_EQ(0u, TypeOf(Snapshot_CheckMissingFiles(clone.c_str(), NULL, NULL, FALSE, &missing)));
    EXPECT_EQ(nullptr, missing);

    // Moves the configuration alone and leaves the disks in place, so the clone's disk chain stays
    // whole and just its reference to the parent VM breaks.
    RunTool("mkdir -p " + Quote(vm.path("moved")) + " && mv " + Quote(vm.cfg()) + " " +
            Quote(vm.path("moved/vm.rux")));
    ASSERT_EQ(SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_CheckMissingFiles(clone.c_str(), NULL, NULL, FALSE, &missing)));
    ASSERT_NE(nullptr, missing);
    // Kind 2 is the parent VM's configuration, reported under its old path. The next test gets
    // kind 1 for a snapshot's checkpoint.
    EXPECT_EQ(2, missing->kind);
    EXPECT_EQ(vm.cfg(), missing->fileName);
    // A bare name is not accepted as the new place. The refusal leaves the record usable, and the
    // next call passes it again with the full path.
    EXPECT_EQ(SNAPSHOTERR_NOTPATH,
              TypeOf(Snapshot_SupplyMissingFile(clone.c_str(), NULL, NULL, missing, "moved")));
    ASSERT_EQ(0u, TypeOf(Snapshot_SupplyMissingFile(clone.c_str(), NULL, NULL, missing,
                                                    vm.path("moved/vm.rux").c_str())));
    Snapshot_FreeMissingFile(missing);
    // Cleared after the free, so that the NULL found below speaks for the last check and not for a
    // stale pointer.
    missing = NULL;
    EXPECT_EQ(0u, TypeOf(Snapshot_CheckMissingFiles(clone.c_str(), NULL, NULL, FALSE, &missing)));
    EXPECT_EQ(nullptr, missing);
}

TEST(SnapshotQuery, AMissingCheckpointIsReportedButAMissingScreenshotOnlyLogged)
{
    VMBundle vm;
    vm.writeConfig("");
    vm.writeDescriptor(
        "snapshot.numSnapshots = \"1\"\nsnapshot.lastUID = \"2\"\n"
        "snapshot0.uid = \"1\"\nsnapshot0.filename = \"s1.vmsn\"\n"
        "screenshot.numScreenshots = \"1\"\nscreenshot0.uid = \"2\"\n"
        "screenshot0.filename = \"shot.png\"\nscreenshot0.snapshot = \"1\"\n");
    // Only the checkpoint exists at first. The absent shot.png is logged and the check still
    // succeeds with nothing reported.
    vm.write("s1.vmsn", "x");
    LogCapture log;
    SnapshotMissingFile *missing = NULL;
    EXPECT_EQ(0u,
              TypeOf(Snapshot_CheckMissingFiles(vm.cfg().c_str(), NULL, NULL, FALSE, &missing)));
    EXPECT_TRUE(log.contains("Cannot find screenshot image 'shot.png'"));
    RunTool("rm " + Quote(vm.path("s1.vmsn")));
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_CheckMissingFiles(vm.cfg().c_str(), NULL, NULL, FALSE, &missing)));
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(1, missing->kind);
    // Named as the descriptor has it, without the folder, unlike the full path reported for a
    // clone's parent.
    EXPECT_STREQ("s1.vmsn", missing->fileName);
    Snapshot_FreeMissingFile(missing);
}

TEST(SnapshotQuery, DefragmentingAboveEveryFigureTouchesNothing)
{
    VMBundle vm;
    vm.makeDisk("vm.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
    std::string before = ReadFile(vm.path("vm-s001.vmdk"));
    // A limit of 101 lies above any percentage, so no disk is fragmented enough to be rewritten
    // and the extent keeps its bytes. The device is found although its name is given in upper
    // case.
    EXPECT_EQ(0u, TypeOf(Snapshot_DefragmentDisks(vm.cfg().c_str(), NULL, NULL, "IDE0:0", 101, NULL,
                                                  NULL)));
    EXPECT_EQ(before, ReadFile(vm.path("vm-s001.vmdk")));
    // A device the VM does not have is an error, even with a limit of 0.
    EXPECT_EQ(SNAPSHOTERR_NOTFOUND, TypeOf(Snapshot_DefragmentDisks(vm.cfg().c_str(), NULL, NULL,
                                                                    "ide1:0", 0, NULL, NULL)));
}

}  // namespace
