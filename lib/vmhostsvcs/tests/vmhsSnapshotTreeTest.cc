/*
 * Checks how VMHSSnapshotPublishTree turns a snapshot tree into database nodes below a managed
 * VM's root. A test fills the file-wide gTree and gError, and Publish runs the publisher, which
 * gets both through the reader that SetUp installs. The assertions then read the nodes back below
 * root. Because the globals outlive a test, SetUp clears them before anything else, and TearDown
 * takes the reader out again before the base fixture closes down.
 */
#include <string>

#include "vmhsFixture.h"
#include "vmhsQuib.h"

namespace {

// Shared with ReadTestTree at file scope, since the reader is a plain function and is handed no
// test object.
VMHSSnapshotTree gTree;
SnapshotError gError = 0;

// Hands over gTree even when gError is set, so a failing read can come with an empty tree, and a
// test can tell whether the publisher used it.
SnapshotError ReadTestTree(const char *cfgPath, KeyLocatorState *klState, VMHSSnapshotTree *tree)
{
    (void)cfgPath;
    (void)klState;
    *tree = gTree;
    return gError;
}

// The parent, sibling and firstChild arguments are positions in gTree.snapshots, not uids, and -1
// means no link. The snapshot with uid 1 at position 0 is therefore named as parent 0.
VMHSSnapshotEntry Snapshot(int uid, const std::string &file, int parent, int sibling,
                           int firstChild)
{
    VMHSSnapshotEntry s;
    s.uid = uid;
    s.filename = file;
    s.displayName = "Snapshot " + std::to_string(uid);
    s.description = "about " + std::to_string(uid);
    // Type 2 is published as "suspended" and type 7 as "undefined", so uid 2 covers a known type
    // and the other uids the fallback.
    s.type = uid == 2 ? 2 : 7;
    s.createTime = 1000 + uid;
    s.parent = parent;
    s.sibling = sibling;
    s.firstChild = firstChild;
    return s;
}

class VMHSSnapshotTreeTest : public VMHSTest {
protected:
    void SetUp() override
    {
        gTree = VMHSSnapshotTree();
        gError = 0;
        VMHSQuibSetSnapshotTreeReader(ReadTestTree);
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        std::string file =
            home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        // The tree is published below a managed VM, so one is managed first. The root it returns
        // ends in a slash, which lets the tests append relative paths directly.
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, buf));
        root = buf;
    }
    void TearDown() override
    {
        VMHSQuibSetSnapshotTreeReader(NULL);
        VMHSTest::TearDown();
    }
    // Runs the publisher on the test VM and passes its result through. The error text belongs to
    // the caller and is freed here whether or not it was asked for; message stays untouched when
    // there is no text.
    DudoRet Publish(std::string *message = nullptr)
    {
        char *text = NULL;
        DudoRet ret = VMHSSnapshotPublishTree(ctx, NULL, root.c_str(), NULL, &text);
        if (message != nullptr && text != NULL) {
            *message = text;
        }
        free(text);
        return ret;
    }
    // Compares with 1 exactly, so an error result does not count as unset.
    bool Unset(const std::string &rel) { return Dudo_IsUnset(ctx, (root + rel).c_str()) == 1; }
    std::vector<std::string> Elements(const std::string &rel)
    {
        return VMHSListElements(ctx, root + rel);
    }

    std::string root;
};

TEST_F(VMHSSnapshotTreeTest, AVMWithoutSnapshots)
{
    // The flag is published even though there are no snapshots to go with it.
    gTree.needsConsolidate = TRUE;
    ASSERT_EQ(DUDO_S_OK, Publish());
    EXPECT_TRUE(Elements("snapshot/tree").empty());
    EXPECT_TRUE(Unset("snapshot/current"));
    EXPECT_TRUE(Unset("snapshot/top"));
    EXPECT_EQ("1", Get(root + "snapshot/needsConsolidate"));
    EXPECT_EQ("0", Get(root + "snapshot/mru/maxItems"));
    EXPECT_EQ("poweredOff", Get(root + "rux/execState/val"));
    EXPECT_FALSE(VMHSSnapshotHasCurrent(ctx, root.c_str()));
}

TEST_F(VMHSSnapshotTreeTest, ATreeWithLinksFilesAndMRU)
{
    VMHSSnapshotEntry first = Snapshot(1, "a/vm-Snapshot1.vmsn", -1, -1, 1);
    first.files = {"a/disk-000001.img"};
    first.replays = {{"session", "a/rec.log"}};
    first.clones = {"/c/clone.rux"};
    // The zero ends the list: 4 and 5 are published as two tiers, and the 6 after it is dropped.
    first.tiers = {4, 5, 0, 6};
    gTree.snapshots = {first, Snapshot(2, "a/vm-Snapshot2.vmss", 0, -1, -1)};
    gTree.current = 1;
    gTree.cloneOf = {"/p/parent.rux"};
    gTree.mruCount = 3;
    // The zero ends this list too, so 7 becomes the single item at index 0 and 9 is dropped. The
    // published maxItems still comes from mruCount, which is 3.
    gTree.mru = {7, 0, 9};
    gTree.suspended = TRUE;
    ASSERT_EQ(DUDO_S_OK, Publish());

    std::vector<std::string> tree = Elements("snapshot/tree");
    // The elements come back in the order of gTree.snapshots, so tree[0] is uid 1 and tree[1] is
    // uid 2. The checks below rely on that to compare links with element paths.
    ASSERT_EQ(2u, tree.size());
    EXPECT_EQ(tree[0], Get(root + "snapshot/top"));
    EXPECT_EQ(tree[1], Get(root + "snapshot/current"));
    EXPECT_TRUE(VMHSSnapshotHasCurrent(ctx, root.c_str()));
    EXPECT_EQ(tree[1], Get(tree[0] + "firstChild"));
    EXPECT_EQ(tree[0], Get(tree[1] + "parent"));
    // A link of -1 leaves its node unset instead of writing an empty path.
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (tree[0] + "parent").c_str()));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (tree[0] + "sibling").c_str()));
    EXPECT_EQ("Snapshot 1", Get(tree[0] + "displayName"));
    EXPECT_EQ("undefined", Get(tree[0] + "type"));
    EXPECT_EQ("suspended", Get(tree[1] + "type"));
    EXPECT_EQ("1001", Get(tree[0] + "createTime"));

    // The order is part of the check: the snapshot's own file, the .vmem name derived from it, the
    // listed files, then the files of the replays.
    std::vector<std::string> files;
    for (const std::string &f : VMHSListElements(ctx, tree[0] + "filenames")) {
        files.push_back(Get(f + "path"));
    }
    EXPECT_EQ((std::vector<std::string>{"a/vm-Snapshot1.vmsn", "a/vm-Snapshot1.vmem",
                                        "a/disk-000001.img", "a/rec.log"}),
              files);
    std::vector<std::string> tiers = VMHSListElements(ctx, tree[0] + "tiers");
    ASSERT_EQ(2u, tiers.size());
    EXPECT_EQ("5", Get(tiers[1] + "uid"));
    EXPECT_EQ("/c/clone.rux", Get(VMHSListElements(ctx, tree[0] + "clones")[0] + "cfgFile"));
    EXPECT_EQ("session", Get(VMHSListElements(ctx, tree[0] + "replays")[0] + "sessionName"));
    EXPECT_EQ("/p/parent.rux", Get(Elements("snapshot/cloneOf")[0] + "cfgFile"));

    EXPECT_EQ("3", Get(root + "snapshot/mru/maxItems"));
    std::vector<std::string> mru = Elements("snapshot/mru/item");
    ASSERT_EQ(1u, mru.size());
    EXPECT_EQ("0", Get(mru[0] + "index"));
    EXPECT_EQ("7", Get(mru[0] + "snapshotUID"));
    EXPECT_EQ("suspended", Get(root + "rux/execState/val"));

    // A rebuild replaces the whole subtree.
    gTree = VMHSSnapshotTree();
    ASSERT_EQ(DUDO_S_OK, Publish());
    EXPECT_TRUE(Elements("snapshot/tree").empty());
    EXPECT_TRUE(Elements("snapshot/cloneOf").empty());
}

// An unreadable descriptor of these kinds is no failure: Publish reports success and the tree
// published earlier stays. The extra code matters, as SNAPSHOTERR_FILEIO with 4 is tolerated here
// but with 2 is an error in the next test.
TEST_F(VMHSSnapshotTreeTest, ALockedDescriptorLeavesTheTree)
{
    gTree.snapshots = {Snapshot(1, "a/vm-Snapshot1.vmsn", -1, -1, -1)};
    ASSERT_EQ(DUDO_S_OK, Publish());
    struct Case {
        uint32 type;
        int32 extra;
    } cases[] = {{SNAPSHOTERR_LOCKED, 0}, {SNAPSHOTERR_FILEIO, 4}, {SNAPSHOTERR_ENCFILE, 4}};
    for (const Case &c : cases) {
        // With an empty tree on offer, the one remaining element can only be from the first
        // Publish.
        gTree = VMHSSnapshotTree();
        gError = SnapshotMakeError(c.type, c.extra);
        EXPECT_EQ(DUDO_S_OK, Publish()) << c.type;
        EXPECT_EQ(1u, Elements("snapshot/tree").size()) << c.type;
        // The early way out must not leave a transaction open on the shared context.
        EXPECT_EQ(1, Dudo_NotInTransaction(ctx)) << c.type;
    }
}

// Any error outside the tolerated cases comes back as DUDO_E_MESSAGE with a text, and the earlier
// tree survives it as well.
TEST_F(VMHSSnapshotTreeTest, OtherLibraryErrorsCarryTheLibrarysMessage)
{
    gTree.snapshots = {Snapshot(1, "a/vm-Snapshot1.vmsn", -1, -1, -1)};
    ASSERT_EQ(DUDO_S_OK, Publish());
    gError = SnapshotMakeError(SNAPSHOTERR_FILEIO, 2);
    std::string message;
    EXPECT_EQ(DUDO_E_MESSAGE, Publish(&message));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(1u, Elements("snapshot/tree").size());
    EXPECT_EQ(1, Dudo_NotInTransaction(ctx));
}

TEST_F(VMHSSnapshotTreeTest, APendingPowerRequestKeepsTheExecutionState)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "rux/execState/val").c_str(), "poweredOn"));
    // A suspended tree would otherwise publish "suspended", so an unchanged value shows that the
    // publisher left the state alone.
    gTree.suspended = TRUE;
    ASSERT_EQ(DUDO_S_OK, Publish());
    EXPECT_EQ("poweredOn", Get(root + "rux/execState/val"));

    // A request waiting in rux/execState/new is not overtaken either.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (root + "rux/execState/val").c_str(), "poweredOff"));
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    // The new index is made relative to the current path, so the path is set first, and the result
    // is made absolute before it is stored in "new".
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, (root + "rux/execState/").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", rel));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, element));
    // The request's value and the "new" node that points to it are committed together, so the
    // request never shows up without its value.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(element) + "val").c_str(), "poweredOn"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "new", element));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    // Puts the context's current path back before Publish uses the same context.
    Dudo_SetCurrentPath(ctx, "/");
    ASSERT_EQ(DUDO_S_OK, Publish());
    EXPECT_EQ("poweredOff", Get(root + "rux/execState/val"));
}

}  // namespace
