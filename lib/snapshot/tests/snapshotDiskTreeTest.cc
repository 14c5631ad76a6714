/*
 * Builds small VMs on disk and checks the tree the snapshot library makes of their disks, then the
 * lists of files belonging to a snapshot, a suspend, the configuration and the logs. Most tree
 * tests go through BuildTree, which reads a configuration into an InfoGuard and builds the tree
 * into a TreeGuard. The two results point into each other, through a node's owner and a disk's
 * diskTreeNode, so the info is declared first and the tree is destroyed before it. Successful list
 * results mostly go to Names, which frees the list it reads.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "snapshotInt.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using snaptest::InfoGuard;
using snaptest::TypeOf;
using snaptest::VMBundle;

namespace {

// Frees the tree when a test ends, also when an ASSERT leaves it early. After a failed build the
// pointer is still NULL and is passed on as such.
struct TreeGuard {
    SnapshotDiskTree *tree = NULL;
    ~TreeGuard() { SnapshotDiskTreeFree(tree); }
};

// Cuts at the last '/' only: "dir/a.vmdk" gives "a.vmdk", a name without a slash comes back whole,
// and NULL gives "", so a missing name fails a comparison instead of crashing the test.
std::string BaseName(const char *path)
{
    std::string p = path != NULL ? path : "";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A VM whose current state uses a-000001.vmdk (child of a.vmdk) and one snapshot on a.vmdk.
void MakeSnapshottedVM(const VMBundle &vm, const std::string &snapshotDisks = "")
{
    // The base disk comes first because the next call names it as the parent of a-000001.vmdk.
    vm.makeDisk("a.vmdk");
    vm.makeDisk("a-000001.vmdk", "a.vmdk");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a-000001.vmdk\"\n");
    vm.writeDescriptor("snapshot.numSnapshots = \"1\"\nsnapshot.lastUID = \"1\"\n"
                       "snapshot.current = \"1\"\nsnapshot0.uid = \"1\"\n"
                       "snapshot0.filename = \"vm-Snapshot1.vmsn\"\n"
                       "snapshot0.numDisks = \"1\"\nsnapshot0.disk0.fileName = \"a.vmdk\"\n"
                       "snapshot0.disk0.node = \"ide0:0\"\n" +
                       snapshotDisks);
}

// Runs both steps and returns the error of the first that fails, so a test sees one result for
// reading and building. The info stays in the guard even when the tree build fails. Both guards
// must be empty on entry, since their pointers are overwritten without being freed.
SnapshotError BuildTree(const VMBundle &vm, InfoGuard *g, TreeGuard *t,
                        SnapshotDiskTreeOptions *options = NULL)
{
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(vm.cfg().c_str(), NULL, NULL, FALSE,
                                                          FALSE, SNAPSHOT_OPEN_LOCK_READ, &g->info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    return options != NULL ? SnapshotDiskTreeBuildEx(g->info, options, &t->tree)
                           : SnapshotDiskTreeBuild(g->info, &t->tree);
}

TEST(SnapshotDiskTree, SnapshotsOwnTheDisksTheyName)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    InfoGuard g;
    TreeGuard t;
    ASSERT_EQ(0u, TypeOf(BuildTree(vm, &g, &t)));
    // The root stands for no disk here; base disks are its children. The two disks form one chain,
    // so a.vmdk has no sibling.
    SnapshotDiskTree *a = t.tree->firstChild;
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, a->nextSibling);
    EXPECT_EQ("a.vmdk", BaseName(a->fileName));
    EXPECT_EQ(g.info->root->firstChild, a->owner);
    EXPECT_TRUE(a->deletable);
    SnapshotDiskTree *child = a->firstChild;
    ASSERT_NE(nullptr, child);
    EXPECT_EQ("a-000001.vmdk", BaseName(child->fileName));
    EXPECT_EQ(g.info->currentState, child->owner);
    // The build also writes into the info: each checked disk entry leads to its node, and this
    // pointer is good only while the tree lives.
    EXPECT_EQ(child, g.info->currentState->disks[0].diskTreeNode);
    EXPECT_EQ(child, SnapshotDiskTreeFind(t.tree, vm.path("a-000001.vmdk").c_str()));
    // Capturing starts after the build, so the name looked for below must come from the print.
    LogCapture log;
    SnapshotDiskTreePrint(t.tree);
    EXPECT_TRUE(log.contains("vm-Snapshot1.vmsn")) << log.text();
}

TEST(SnapshotDiskTree, PersistentDisksHaveOneOwnerIndependentOnesMany)
{
    struct Case {
        const char *mode;
        uint32 type;
    } cases[] = {{"0", SNAPSHOTERR_DUPLICATEDISK}, {"1", SNAPSHOTERR_SUCCESS}};
    for (const Case &c : cases) {
        VMBundle vm;
        MakeSnapshottedVM(vm);
        // A second snapshot names a.vmdk too.
        std::string vmsd = ReadFile(vm.vmsd());
        // The count must rise with the added entry. The 18 characters replaced are the 12 of
        // numSnapshots, 3 for the spaced equals sign and 3 for the quoted digit.
        vmsd.replace(vmsd.find("numSnapshots = \"1\""), 18, "numSnapshots = \"2\"");
        vmsd += std::string("snapshot1.uid = \"2\"\n"
                            "snapshot1.filename = \"vm-Snapshot2.vmsn\"\nsnapshot1.numDisks = "
                            "\"1\"\nsnapshot1.disk0.fileName = \"a.vmdk\"\n"
                            "snapshot1.disk0.mode = \"") +
                c.mode + "\"\nsnapshot0.disk0.mode = \"" + c.mode + "\"\n";
        // Both snapshots get the same mode, as the text appended above sets it for snapshot1 and
        // snapshot0 alike.
        vm.writeDescriptor(vmsd);
        InfoGuard g;
        TreeGuard t;
        SnapshotMissingFile report = {0, NULL};
        SnapshotDiskTreeOptions options = {};
        options.report = &report;
        EXPECT_EQ(c.type, TypeOf(BuildTree(vm, &g, &t, &options))) << c.mode;
        if (c.type != SNAPSHOTERR_SUCCESS) {
            // A refused build hands out no partial tree, and the report names the disk that two
            // snapshots claim.
            EXPECT_EQ(nullptr, t.tree);
            EXPECT_EQ("a.vmdk", BaseName(report.fileName));
        }
        // The reported name belongs to the caller. In the successful case it may still be NULL,
        // which free accepts.
        free(report.fileName);
    }
}

TEST(SnapshotDiskTree, DeletableEntryOfTheDiskDatabase)
{
    struct Case {
        const char *value;
        uint32 type;
        Bool deletable;
    } cases[] = {{"FALSE", SNAPSHOTERR_SUCCESS, FALSE},
                 {"true", SNAPSHOTERR_SUCCESS, TRUE},
                 {"maybe", SNAPSHOTERR_DISKLIB, TRUE}};
    for (const Case &c : cases) {
        VMBundle vm;
        MakeSnapshottedVM(vm);
        vm.appendToDisk("a.vmdk", std::string("ddb.deletable = \"") + c.value + "\"");
        InfoGuard g;
        TreeGuard t;
        // This is an EXPECT because the last case is meant to fail: "maybe" is no boolean, and the
        // error comes from the disk library.
        EXPECT_EQ(c.type, TypeOf(BuildTree(vm, &g, &t))) << c.value;
        // With no tree there is nothing to look at, so the TRUE in the "maybe" row counts only if
        // a tree is returned.
        if (t.tree != NULL) {
            EXPECT_EQ(c.deletable, t.tree->firstChild->deletable) << c.value;
        }
    }
}

TEST(SnapshotDiskTree, ForeignParentHintIsFoundByItsBaseName)
{
    struct Case {
        // None of these directories belongs to the test VM, so the parent can be found only by its
        // last component next to the child. In the first two rows the C++ literal yields two
        // backslashes for each separator.
        const char *hint;
        Bool repair;
        bool rewritten;
    } cases[] = {{"C:\\\\VMs\\\\a.vmdk", FALSE, false},
                 {"C:\\\\VMs\\\\a.vmdk", TRUE, true},
                 {"/gone/elsewhere/a.vmdk", TRUE, true}};
    for (const Case &c : cases) {
        VMBundle vm;
        MakeSnapshottedVM(vm);
        vm.setDiskLine("a-000001.vmdk", "parentFileNameHint", c.hint);
        // Read after the foreign hint is set, so any later difference was made by the build.
        std::string before = ReadFile(vm.path("a-000001.vmdk"));
        InfoGuard g;
        TreeGuard t;
        SnapshotDiskTreeOptions options = {};
        options.repairParentHints = c.repair;
        LogCapture log;
        ASSERT_EQ(0u, TypeOf(BuildTree(vm, &g, &t, &options))) << c.hint << log.text();
        EXPECT_TRUE(log.contains("stripped to 'a.vmdk'")) << log.text();
        ASSERT_NE(nullptr, t.tree->firstChild->firstChild) << c.hint;
        EXPECT_EQ("a-000001.vmdk", BaseName(t.tree->firstChild->firstChild->fileName));
        std::string after = ReadFile(vm.path("a-000001.vmdk"));
        // Without repairParentHints the parent is still found, but the child's descriptor must
        // stay byte for byte the same.
        EXPECT_EQ(c.rewritten, before != after) << c.hint;
    }
}

TEST(SnapshotDiskTree, MissingParentsAndLoopsEndTheBuild)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    vm.setDiskLine("a-000001.vmdk", "parentFileNameHint", "nowhere.vmdk");
    InfoGuard g;
    TreeGuard t;
    SnapshotMissingFile report = {0, NULL};
    SnapshotDiskTreeOptions options = {};
    options.report = &report;
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND, TypeOf(BuildTree(vm, &g, &t, &options)));
    // Compared without BaseName: the report carries the hint as the child's descriptor spells it.
    EXPECT_STREQ("nowhere.vmdk", report.fileName);
    free(report.fileName);
    // The same report is used by the later builds and freed at the end, so a stale pointer here
    // would be freed twice.
    report.fileName = NULL;
    // BuildTree overwrites g.info, so the info of the failed build has to go first; clearing the
    // pointer keeps the guard from freeing it again.
    SnapshotConfigInfoFree(g.info);
    g.info = NULL;
    options.tolerateMissing = TRUE;
    EXPECT_EQ(0u, TypeOf(BuildTree(vm, &g, &t, &options)));
    // The tree goes before the info, the same order in which the guards are destroyed.
    SnapshotDiskTreeFree(t.tree);
    t.tree = NULL;
    SnapshotConfigInfoFree(g.info);
    g.info = NULL;

    // a-000001 -> b -> a-000001
    vm.makeDisk("b.vmdk", "a.vmdk");
    // b.vmdk was created as a proper child of a.vmdk; the two hints are then turned on each other
    // to close the loop.
    vm.setDiskLine("a-000001.vmdk", "parentFileNameHint", "b.vmdk");
    vm.setDiskLine("b.vmdk", "parentFileNameHint", "a-000001.vmdk");
    // Tolerance is switched off again, so the loop is tested under the strict setting and must
    // give INCONSISTENT rather than NOTFOUND.
    options.tolerateMissing = FALSE;
    EXPECT_EQ((uint32)SNAPSHOTERR_INCONSISTENT, TypeOf(BuildTree(vm, &g, &t, &options)));
    free(report.fileName);
}

TEST(SnapshotDiskTree, SentinelsAndCacheLayers)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    // A sentinel is taken as it is: its parent is not followed.
    vm.writeDescriptor(ReadFile(vm.vmsd()) +
                       "numSentinels = \"1\"\nsentinel0 = \"a-000001.vmdk\"\n");
    vm.writeConfig("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a-000001.vmdk\"\n"
                   "ide0:0.rcFileName = \"rc.vmdk\"\nide0:0.wcFileName = \"wc.vmdk\"\n");
    InfoGuard g;
    TreeGuard t;
    SnapshotDiskTreeOptions options = {};
    options.checkSentinels = TRUE;
    ASSERT_EQ(0u, TypeOf(BuildTree(vm, &g, &t, &options)));
    // In the other tests a-000001.vmdk hangs below a.vmdk. As a sentinel it sits directly under
    // the root.
    SnapshotDiskTree *current = t.tree->firstChild;
    ASSERT_NE(nullptr, current);
    EXPECT_EQ("a-000001.vmdk", BaseName(current->fileName));
    SnapshotDiskTree *rc = current->firstChild;
    ASSERT_NE(nullptr, rc);
    EXPECT_TRUE(rc->isCacheLayer);
    // The cache names come back as the configuration writes them, with no directory. The test
    // creates neither file, so the build does not need them to exist.
    EXPECT_STREQ("rc.vmdk", rc->fileName);
    ASSERT_NE(nullptr, rc->firstChild);
    EXPECT_STREQ("wc.vmdk", rc->firstChild->fileName);
    // The disk entry points at the top of the stack, a-000001.vmdk, then rc.vmdk, then wc.vmdk,
    // and not at the disk named by fileName.
    EXPECT_EQ(rc->firstChild, g.info->currentState->disks[0].diskTreeNode);
    // This node is a.vmdk, which the snapshot still names. It has no child because the link from
    // a-000001.vmdk was not followed.
    SnapshotDiskTree *sentinel = current->nextSibling;
    ASSERT_NE(nullptr, sentinel);
    EXPECT_EQ("a.vmdk", BaseName(sentinel->fileName));
    EXPECT_EQ(nullptr, sentinel->firstChild);
}

TEST(SnapshotDiskTree, ExpansionReportsTheFirstMissingDisk)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(vm.read(SNAPSHOT_OPEN_READ, &g.info)));
    // The file goes after the configuration has been read, so the expansion is the step that meets
    // the gap.
    remove(vm.path("a.vmdk").c_str());
    SnapshotMissingFile report = {0, NULL};
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(SnapshotConfigInfoExpandDisks(g.info, FALSE, &report)));
    EXPECT_EQ("a.vmdk", BaseName(report.fileName));
    free(report.fileName);

    // A disk whose extent is gone does not open: the disk is named.
    VMBundle vm2;
    MakeSnapshottedVM(vm2);
    remove(vm2.path("a-s001.vmdk").c_str());
    InfoGuard g2;
    ASSERT_EQ(0u, TypeOf(vm2.read(SNAPSHOT_OPEN_READ, &g2.info)));
    // The name was freed above and the report is used again, so the old pointer must not survive.
    report.fileName = NULL;
    SnapshotError err = SnapshotConfigInfoExpandDisks(g2.info, FALSE, &report);
    EXPECT_EQ((uint32)SNAPSHOTERR_DISKLIB, TypeOf(err));
    EXPECT_EQ("a.vmdk", BaseName(report.fileName));
    free(report.fileName);
    // The same info can be expanded again after a failure. With TRUE the broken disk is tolerated,
    // and no report is needed.
    EXPECT_EQ(0u, TypeOf(SnapshotConfigInfoExpandDisks(g2.info, TRUE, NULL)));
}

// Turns a list into base names in list order and frees it, so the caller's pointer is dead
// afterwards. An empty list gives an empty vector.
std::vector<std::string> Names(SnapshotStringList *list)
{
    std::vector<std::string> names;
    for (SnapshotStringList *n = list; n != NULL; n = n->next) {
        names.push_back(BaseName(n->str));
    }
    Snapshot_FreeStringList(list);
    return names;
}

TEST(SnapshotFileLists, SnapshotConfigurationSuspendAndLogFiles)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    vm.write("vm-Snapshot1.vmsn", "checkpoint");
    vm.write("vm-Snapshot1.vmem", "memory");
    SnapshotStringList *list = NULL;
    int count = 0;
    ASSERT_EQ(0u, TypeOf(Snapshot_ListSnapshotFiles(vm.cfg().c_str(), NULL, NULL, 1, &list,
                                                    &count)));
    // The three are the snapshot's disk, its checkpoint and its memory file. The current disk
    // a-000001.vmdk belongs to no snapshot and is left out.
    EXPECT_EQ(3, count);
    EXPECT_EQ((std::vector<std::string>{"a.vmdk", "vm-Snapshot1.vmem", "vm-Snapshot1.vmsn"}),
              Names(list));
    // The VM has one snapshot, with uid 1, so uid 7 is not found; a NULL configuration path is an
    // invalid argument instead.
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_ListSnapshotFiles(vm.cfg().c_str(), NULL, NULL, 7, &list, &count)));
    EXPECT_EQ((uint32)SNAPSHOTERR_INVAL,
              TypeOf(Snapshot_ListSnapshotFiles(NULL, NULL, NULL, 1, &list, &count)));

    ASSERT_EQ(0u, TypeOf(Snapshot_ListSuspendFiles(vm.cfg().c_str(), NULL, NULL, &list, &count)));
    EXPECT_EQ(0, count);
    // Names freed the earlier list without clearing this variable, so the NULL must have been
    // stored by the library. A VM that is not suspended is a success with no files.
    EXPECT_EQ(nullptr, list);

    vm.write("nvram", "n");
    ASSERT_EQ(0u, TypeOf(Snapshot_ListConfigFiles(vm.cfg().c_str(), NULL, NULL, &list, &count)));
    EXPECT_EQ((std::vector<std::string>{"vm.vmsd", "nvram"}), Names(list));

    // The missing ombrix-1.log does not end the search, and ombrix-3.log is not listed. The result
    // runs from the higher number down to the unnumbered log.
    for (const char *name : {"ombrix.log", "ombrix-0.log", "ombrix-2.log", "ombrix-3.log"}) {
        vm.write(name, "log");
    }
    ASSERT_EQ(0u, TypeOf(Snapshot_ListLogFiles(vm.cfg().c_str(), NULL, NULL, &list, &count)));
    EXPECT_EQ(3, count);
    EXPECT_EQ((std::vector<std::string>{"ombrix-2.log", "ombrix-0.log", "ombrix.log"}),
              Names(list));
}

TEST(SnapshotFileLists, SuspendFilesNeedTheirMemoryFile)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    // The configuration is read in full before the write replaces it, so the disks stay and the
    // added line makes the VM a suspended one.
    vm.write("vm.rux", ReadFile(vm.cfg()) + "checkpoint.vmState = \"vm.vmss\"\n");
    vm.write("vm.vmss", "suspended");
    SnapshotStringList *list = NULL;
    int count = 0;
    // The state file alone is an error, not a shorter list; once vm.vmem exists the same call
    // returns both.
    EXPECT_EQ((uint32)SNAPSHOTERR_NOTFOUND,
              TypeOf(Snapshot_ListSuspendFiles(vm.cfg().c_str(), NULL, NULL, &list, &count)));
    vm.write("vm.vmem", "memory");
    ASSERT_EQ(0u, TypeOf(Snapshot_ListSuspendFiles(vm.cfg().c_str(), NULL, NULL, &list, &count)));
    EXPECT_EQ(2, count);
    EXPECT_EQ((std::vector<std::string>{"vm.vmem", "vm.vmss"}), Names(list));
}

TEST(SnapshotFileLists, BuffersListTheSameSnapshotFiles)
{
    VMBundle vm;
    MakeSnapshottedVM(vm);
    vm.write("vm-Snapshot1.vmsn", "checkpoint");
    InfoGuard g;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoReadAndExpand(vm.cfg().c_str(), NULL, NULL,
                                                         SNAPSHOT_OPEN_LOCK_READ, &g.info)));
    char *vmText = NULL, *vmsdText = NULL;
    size_t vmLen, vmsdLen;
    ASSERT_EQ(0u, TypeOf(SnapshotConfigInfoWriteToBuffers(g.info, &vmText, &vmLen, &vmsdText,
                                                          &vmsdLen)));
    SnapshotStringList *list = NULL;
    int count = 0;
    // No lengths are passed on, so this call relies on the two buffers being terminated strings.
    ASSERT_EQ(0u, TypeOf(Snapshot_ListSnapshotFilesFromBuffers(vmText, vmsdText, 1, &list,
                                                               &count)));
    // Two names and not three, because this test writes no vm-Snapshot1.vmem.
    EXPECT_EQ((std::vector<std::string>{"a.vmdk", "vm-Snapshot1.vmsn"}), Names(list));
    free(vmText);
    free(vmsdText);
}

}  // namespace
