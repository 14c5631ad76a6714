// Snapshot nodes: visibility and the visible parent, descendants, the clone list, ownership of
// the record, and the placeholder record of the root and you-are-here entries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cuiFakeSnapshotTree.h"
#include "cuiSnapshotTree.h"
#include "cuiVMSnapshotDummy.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

using ombrix::test::FakeSnapshotData;
using ombrix::test::FakeSnapshotRecord;

const unsigned kHidden = cui::VMSnapshot::SNAPSHOT_FLAG_HIDDEN;
const unsigned kAutosave = cui::VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE;

// Nodes are built by hand here instead of being published through the back-end. Node() and Entry()
// store what they make in nodes and hand out raw pointers, which stay good while the vector grows
// because only the unique_ptrs move, not the nodes.
class CuiSnapshotTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    // The record gets the address of deleted so that a test can count destroyed records. AddChild
    // only links the two nodes: a child stays owned by nodes, never by its parent.
    cui::Snapshot *Node(const FakeSnapshotData &data, cui::Snapshot *parent = nullptr)
    {
        nodes.push_back(
            std::make_unique<cui::Snapshot>(new FakeSnapshotRecord(data, &deleted), &tree));
        if (parent != nullptr) {
            parent->AddChild(nodes.back().get());
        }
        return nodes.back().get();
    }
    cui::Snapshot *Entry(int kind)
    {
        nodes.push_back(std::make_unique<cui::Snapshot>(new cui::VMSnapshotDummy(kind), &tree));
        return nodes.back().get();
    }
    static FakeSnapshotData Data(int uid, unsigned flags = 0, int type = 0)
    {
        FakeSnapshotData d;
        d.uid = uid;
        d.clientFlags = flags;
        d.type = type;
        d.displayName = ("s" + std::to_string(uid)).c_str();
        return d;
    }

    // Members are destroyed in reverse order, so nodes goes first, while the tree, the back-end
    // and the counter its records were given still exist. Keep nodes last when adding members.
    ombrix::test::FakeSnapshotTree backEnd;
    cui::SnapshotTree tree{nullptr, &backEnd};
    int deleted = 0;
    std::vector<std::unique_ptr<cui::Snapshot>> nodes;
};

TEST_F(CuiSnapshotTest, VisibilityFollowsTypeFlagsAndTheShowAutosaveSetting)
{
    struct Row {
        const char *name;
        unsigned flags;
        int type;
        bool visibleShowing;
        bool visibleHiding;
    };
    // Hidden outranks the setting: "hidden autosave" stays invisible even while autosave snapshots
    // are shown, so only the plain autosave row differs between the two columns. The 0x6 row shows
    // that other flag bits don't affect visibility.
    const Row rows[] = {
        {"plain", 0, cui::VMSnapshot::TYPE_NORMAL, true, true},
        {"screenshot entry", 0, cui::VMSnapshot::TYPE_SCREENSHOT, false, false},
        {"hidden", kHidden, 0, false, false},
        {"autosave", kAutosave, 0, true, false},
        {"hidden autosave", kHidden | kAutosave, 0, false, false},
        {"other bits only", 0x6, 0, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cui::Snapshot *node = Node(Data(1, row.flags, row.type));
        // The same node is asked under both settings, so IsVisible must consult the tree on each
        // call; an answer remembered from construction would fail the autosave row.
        tree.SetShowAutosave(true);
        EXPECT_EQ(row.visibleShowing, node->IsVisible());
        tree.SetShowAutosave(false);
        EXPECT_EQ(row.visibleHiding, node->IsVisible());
        EXPECT_EQ((row.flags & kAutosave) != 0, node->IsAutosave());
    }
}

TEST_F(CuiSnapshotTest, TheEntriesAreVisibleAndAnswerOnlyNeutralValues)
{
    for (int kind : {cui::VMSnapshot::KIND_ROOT, cui::VMSnapshot::KIND_YOU_ARE_HERE}) {
        SCOPED_TRACE(kind);
        cui::Snapshot *entry = Entry(kind);
        EXPECT_EQ(kind == cui::VMSnapshot::KIND_ROOT, entry->IsRoot());
        EXPECT_EQ(kind == cui::VMSnapshot::KIND_YOU_ARE_HERE, entry->IsYah());
        // An entry is visible without being valid: it has a place in the tree but stands for no
        // snapshot, so code must not take visibility as proof of a usable record.
        EXPECT_FALSE(entry->IsValid());
        EXPECT_TRUE(entry->IsVisible());
        EXPECT_FALSE(entry->IsAutosave());
        EXPECT_EQ(0, entry->GetUID());
        EXPECT_FALSE(entry->IsReplay());
        EXPECT_TRUE(entry->GetReplays().empty());
        EXPECT_EQ("", entry->GetBackEnd()->GetReplaySessionName());

        // Asked for data, an entry logs the slip and answers neutral values.
        ombrix::test::LogCapture log;
        // The values passed are deliberately not neutral, so the empty strings and zeros checked
        // below prove that an entry drops SetInfo instead of storing it.
        entry->SetInfo("name", "description", kHidden, {3});
        EXPECT_EQ("", entry->GetDisplayName());
        EXPECT_EQ("", entry->GetDescription());
        EXPECT_EQ(0, entry->GetCreateTime());
        EXPECT_EQ(cui::VMSnapshot::POWER_UNDEFINED, entry->GetPowerState());
        EXPECT_EQ(cui::VMSnapshot::TYPE_NORMAL, entry->GetType());
        EXPECT_EQ(0u, entry->GetClientFlags());
        EXPECT_FALSE(entry->HasClones());
        EXPECT_TRUE(entry->GetClones().empty());
        EXPECT_FALSE(entry->HasIndependentDisks());
        EXPECT_TRUE(entry->GetTiers().empty());
        EXPECT_TRUE(entry->GetFilenames().empty());
        EXPECT_EQ("", entry->GetCloneListText());
        EXPECT_NE(std::string::npos, log.text().find("VMSnapshotDummy: display name asked of"));
    }
}

TEST_F(CuiSnapshotTest, TheVisibleParentSkipsHiddenAncestorsAndIsNullForTheRoot)
{
    // The shape is root > 1 > 2 (autosave) > 3 (hidden) > 4, and root > 5 (hidden) > 6.
    cui::Snapshot *root = Entry(cui::VMSnapshot::KIND_ROOT);
    cui::Snapshot *top = Node(Data(1), root);
    cui::Snapshot *autosave = Node(Data(2, kAutosave), top);
    cui::Snapshot *hidden = Node(Data(3, kHidden), autosave);
    cui::Snapshot *leaf = Node(Data(4), hidden);
    cui::Snapshot *hiddenTop = Node(Data(5, kHidden), root);
    cui::Snapshot *underHiddenTop = Node(Data(6), hiddenTop);

    EXPECT_EQ(nullptr, root->GetVisibleParent());
    // The setting has not been touched yet, so this also pins the default: autosave snapshots are
    // shown, and the walk up from 4 skips 3 and stops at 2.
    EXPECT_EQ(autosave, leaf->GetVisibleParent());
    EXPECT_EQ(root, underHiddenTop->GetVisibleParent());
    tree.SetShowAutosave(false);
    // With autosave snapshots hidden the same walk passes both 3 and 2 and ends at 1, without any
    // node being rebuilt.
    EXPECT_EQ(top, leaf->GetVisibleParent());
    EXPECT_EQ(root, top->GetVisibleParent());
}

TEST_F(CuiSnapshotTest, DescendantsAreDepthFirstInChildOrder)
{
    cui::Snapshot *a = Node(Data(1));
    cui::Snapshot *b = Node(Data(2), a);
    cui::Snapshot *c = Node(Data(3), a);
    cui::Snapshot *d = Node(Data(4), b);
    // Node 2 is followed by its own child 4 before its sibling 3, and the starting node is not
    // part of its own result.
    EXPECT_EQ((cui::Snapshot::Children{b, d, c}), a->GetDescendants());
    EXPECT_TRUE(d->GetDescendants().empty());

    // Iteration covers direct children only: the count is 2, although three nodes lie below a.
    cui::Snapshot::const_iterator it = a->begin();
    EXPECT_EQ(2u, it.GetCount());
    ASSERT_TRUE(it.IsValid());
    EXPECT_EQ(b, *it);
    EXPECT_EQ(c, *++it);
    EXPECT_FALSE((++it).IsValid());
}

TEST_F(CuiSnapshotTest, ADeepChainGivesAllItsDescendants)
{
    cui::Snapshot *top = Node(Data(1));
    cui::Snapshot *last = top;
    // A walk that called itself once per level would nest almost 20000 calls on this chain, so the
    // depth guards against running out of stack.
    for (int uid = 2; uid <= 20000; uid++) {
        last = Node(Data(uid), last);
    }
    cui::Snapshot::Children all = top->GetDescendants();
    ASSERT_EQ(19999u, all.size());
    // In a chain, depth-first order puts the deepest node last.
    EXPECT_EQ(last, all.back());
}

TEST_F(CuiSnapshotTest, TheCloneListEndsEachPathWithALineFeed)
{
    FakeSnapshotData two = Data(1);
    two.clones = {"/vms/a/a.rux", "/vms/b/b.rux"};
    // The last path ends in a line feed too, so the text can be followed directly by more text; no
    // clones gives an empty string, not a lone line feed.
    EXPECT_EQ("/vms/a/a.rux\n/vms/b/b.rux\n", Node(two)->GetCloneListText());
    EXPECT_EQ("", Node(Data(2))->GetCloneListText());
}

TEST_F(CuiSnapshotTest, DestroyingANodeDeletesItsRecordButNotItsChildren)
{
    cui::Snapshot *child = nullptr;
    {
        cui::Snapshot parent(new FakeSnapshotRecord(Data(1), &deleted), &tree);
        // The child lives in nodes while its parent is a local of this block, so the parent dies
        // first. The count of 1 below then means the parent's record went and the child's did not.
        child = Node(Data(2), &parent);
    }
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(2, child->GetUID());
    // A node without a record must survive both construction and destruction.
    cui::Snapshot empty(nullptr, &tree);
}

}  // namespace
