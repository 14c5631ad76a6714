// Inventory tree nodes: values, child lists and the signal traffic each change produces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiInventory.h"
#include "dictionary.h"
#include "logCapture.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;

// Records every signal as "changed:a", "added:a>b" or "removed:a>b" by node name.
class RecordingInventory : public cui::inventory::Inventory {
public:
    RecordingInventory()
    {
        nodeChanged.connect([this](Node *node) { Add("changed:" + Name(node)); });
        nodeAdded.connect([this](Node *child, FolderNode *parent) {
            Add("added:" + Name(child) + ">" + Name(parent));
        });
        nodeRemoved.connect([this](Node *child, FolderNode *parent) {
            // Still linked while it is announced.
            EXPECT_EQ(parent, child->GetParent());
            EXPECT_TRUE(parent->HasChild(child));
            Add("removed:" + Name(child) + ">" + Name(parent));
        });
        // The root is named before the inventory is attached, so a test starts with no events
        // recorded.
        root.StoreRootName();
        root.SetInventory(this);
    }
    // Members are destroyed in reverse order, so events goes before root. Detaching first keeps
    // the root's teardown from recording into a vector that no longer exists.
    ~RecordingInventory() override { root.SetInventory(nullptr); }
    FolderNode *GetRoot() override { return &root; }

    class Root : public FolderNode {
    public:
        void StoreRootName() { StoreName("root"); }
    } root;
    std::vector<std::string> events;

private:
    static std::string Name(Node *node) { return node->GetName().c_str(); }
    void Add(const std::string &event) { events.push_back(event); }
};

// A leaf that records its destruction.
class Leaf : public Node {
public:
    Leaf(const char *name, std::vector<std::string> *ends = nullptr) : mEnds(ends)
    {
        StoreName(name);
    }
    // Because each node writes its name as it dies, the order in the vector is the order of
    // destruction.
    ~Leaf() override
    {
        if (mEnds != nullptr) {
            mEnds->push_back(GetName().c_str());
        }
    }
    int GetType() const override { return cui::inventory::NODE_VM; }
    int GetPowerState() const override { return 1; }

private:
    // Not owned, and may be null. Tests declare the vector ahead of the inventory so that it
    // outlives the nodes the tree destroys.
    std::vector<std::string> *mEnds;
};

// A folder that records its destruction.
class Folder : public FolderNode {
public:
    Folder(const char *name, std::vector<std::string> *ends = nullptr) : mEnds(ends)
    {
        StoreName(name);
    }
    ~Folder() override
    {
        // Emptied here, before the folder records its own name, so its children come first:
        // destroying F with a child "inner" gives "inner", "F".
        RemoveAllChildren();
        if (mEnds != nullptr) {
            mEnds->push_back(GetName().c_str());
        }
    }

private:
    std::vector<std::string> *mEnds;
};

std::vector<std::string> Names(const FolderNode &folder)
{
    std::vector<std::string> names;
    for (Node *child : folder.GetChildren()) {
        names.push_back(child->GetName().c_str());
    }
    return names;
}

TEST(CuiInventoryTest, SettersSignalOnlyRealChanges)
{
    // Each same call repeats the value a fresh folder "f" already has: state 0, expanded, type 4.
    // That is why every case makes a new folder.
    const struct {
        const char *name;
        std::function<void(FolderNode *)> same, change;
    } cases[] = {
        {"name", [](FolderNode *f) { f->SetName("f"); }, [](FolderNode *f) { f->SetName("g"); }},
        {"state", [](FolderNode *f) { f->SetState(0); }, [](FolderNode *f) { f->SetState(4); }},
        {"expanded", [](FolderNode *f) { f->SetExpanded(true); },
         [](FolderNode *f) { f->SetExpanded(false); }},
        {"type", [](FolderNode *f) { f->SetType(4); }, [](FolderNode *f) { f->SetType(9); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingInventory inventory;
        auto *folder = new Folder("f");
        // Added without notification, so that the events hold only what the setters cause.
        inventory.root.AddChild(folder, nullptr, false);
        c.same(folder);
        EXPECT_TRUE(inventory.events.empty());
        c.change(folder);
        ASSERT_EQ(1u, inventory.events.size());
        // Only the prefix is compared, so the check does not depend on the name the folder carries
        // when it signals.
        EXPECT_EQ(0u, inventory.events[0].find("changed:"));

        // Silent, or without an inventory: the value changes, nothing is told.
        inventory.events.clear();
        folder->SetSilent(true);
        // After the change above, same is a real change as well: the name goes from "g" to "f" and
        // back to "g". Silence is therefore tried on two changes.
        c.same(folder);
        c.change(folder);
        Folder detached("d");
        c.change(&detached);
        EXPECT_TRUE(inventory.events.empty());
    }
}

TEST(CuiInventoryTest, AddChildPositionsAndNotification)
{
    // The order is the full child list expected after the insertion. Inserting before index 1,
    // which is "b", gives a, new, b, c, and as that case does not notify, no event is expected.
    const struct {
        const char *name;
        int before;  // index of the child to insert before; -1 none, -2 a stranger
        bool notify;
        std::vector<std::string> order;
        std::vector<std::string> events;
    } cases[] = {
        {"append", -1, true, {"a", "b", "c", "new"}, {"added:new>root"}},
        {"stranger", -2, true, {"a", "b", "c", "new"}, {"added:new>root"}},
        {"before first", 0, true, {"new", "a", "b", "c"}, {"added:new>root"}},
        {"before middle", 1, false, {"a", "new", "b", "c"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingInventory inventory;
        std::vector<Node *> kids = {new Leaf("a"), new Leaf("b"), new Leaf("c")};
        for (Node *kid : kids) {
            inventory.root.AddChild(kid, nullptr, false);
        }
        // In no folder at all, so as a position it means nothing to the root: the new node is
        // appended, just as with a null position.
        Leaf stranger("stranger");
        Node *before = c.before >= 0 ? kids[c.before] : c.before == -2 ? &stranger : nullptr;
        auto *added = new Leaf("new");
        inventory.root.AddChild(added, before, c.notify);
        EXPECT_EQ(c.order, Names(inventory.root));
        EXPECT_EQ(c.events, inventory.events);
        // The parent and the inventory are set in every case, including the one that does not
        // notify.
        EXPECT_EQ(&inventory.root, added->GetParent());
        EXPECT_EQ(&inventory, added->GetInventory());
    }
}

// One owner: a node added to a second folder leaves the first; a folder cannot hold itself or
// an enclosing folder.
TEST(CuiInventoryTest, ANodeHasOneParentAndTheTreeNoCycle)
{
    RecordingInventory inventory;
    auto *first = new Folder("first");
    auto *second = new Folder("second");
    auto *leaf = new Leaf("leaf");
    inventory.root.AddChild(first, nullptr, false);
    inventory.root.AddChild(second, nullptr, false);
    first->AddChild(leaf, nullptr, false);
    // No removal from the first folder is requested here; adding to the second one has to do it,
    // or the leaf would have two owners.
    second->AddChild(leaf, nullptr, true);
    EXPECT_TRUE(first->GetChildren().empty());
    EXPECT_EQ(std::vector<std::string>{"leaf"}, Names(*second));
    EXPECT_EQ(second, leaf->GetParent());

    // Two refusals: a folder added to itself, and the root added to a folder inside it. Either
    // would close a cycle, so both child lists must stay as they were and the refusal must be
    // logged.
    ombrix::test::LogCapture log;
    second->AddChild(second, nullptr, true);
    second->AddChild(&inventory.root, nullptr, true);
    EXPECT_EQ(std::vector<std::string>{"leaf"}, Names(*second));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), Names(inventory.root));
    EXPECT_NE(std::string::npos, log.text().find("cannot hold"));
}

TEST(CuiInventoryTest, RemoveAllChildrenEmptiesBottomUp)
{
    std::vector<std::string> ends;
    RecordingInventory inventory;
    // The tree is F holding G and W, with V inside G. Each child is emptied before it goes, so V
    // leaves G, then G leaves F, then W leaves F.
    auto *f = new Folder("F", &ends);
    auto *g = new Folder("G", &ends);
    inventory.root.AddChild(f, nullptr, false);
    f->AddChild(g, nullptr, false);
    g->AddChild(new Leaf("V", &ends), nullptr, false);
    f->AddChild(new Leaf("W", &ends), nullptr, false);
    f->RemoveAllChildren();
    EXPECT_EQ((std::vector<std::string>{"removed:V>G", "removed:G>F", "removed:W>F"}),
              inventory.events);
    // F is emptied but not destroyed, so its name is missing here.
    EXPECT_EQ((std::vector<std::string>{"V", "G", "W"}), ends);
    EXPECT_TRUE(f->GetChildren().empty());
}

TEST(CuiInventoryTest, RemoveChildWithAndWithoutDestroying)
{
    std::vector<std::string> ends;
    RecordingInventory inventory;
    auto *folder = new Folder("F", &ends);
    auto *kept = new Leaf("kept", &ends);
    inventory.root.AddChild(folder, nullptr, false);
    inventory.root.AddChild(kept, nullptr, false);
    folder->AddChild(new Leaf("inner", &ends), nullptr, false);

    // Removed without being destroyed: the node has no parent now and belongs to the test, which
    // deletes it at the end.
    inventory.root.RemoveChild(kept, false, true);
    EXPECT_EQ(nullptr, kept->GetParent());
    // Destroying a folder also announces what was inside it: "inner" leaves F before F leaves the
    // root.
    inventory.root.RemoveChild(folder, true, true);
    EXPECT_EQ((std::vector<std::string>{"removed:kept>root", "removed:inner>F", "removed:F>root"}),
              inventory.events);
    EXPECT_EQ((std::vector<std::string>{"inner", "F"}), ends);
    EXPECT_TRUE(inventory.root.GetChildren().empty());

    // Not a child here: nothing happens, it is not destroyed.
    inventory.events.clear();
    // Asks for destruction, yet the node is no longer a child of the root, so it must survive. The
    // delete below relies on that.
    inventory.root.RemoveChild(kept, true, true);
    EXPECT_TRUE(inventory.events.empty());
    delete kept;
    EXPECT_EQ((std::vector<std::string>{"inner", "F", "kept"}), ends);
}

TEST(CuiInventoryTest, ReplaceChildKeepsThePlace)
{
    std::vector<std::string> ends;
    RecordingInventory inventory;
    auto *a = new Leaf("a", &ends);
    auto *b = new Leaf("b", &ends);
    auto *c = new Leaf("c", &ends);
    for (Node *kid : {(Node *)a, (Node *)b, (Node *)c}) {
        inventory.root.AddChild(kid, nullptr, false);
    }
    auto *replacement = new Leaf("B", &ends);
    // The old child is announced as removed and destroyed, then the new one is announced in the
    // same position, between "a" and "c".
    inventory.root.ReplaceChild(b, replacement);
    EXPECT_EQ((std::vector<std::string>{"a", "B", "c"}), Names(inventory.root));
    EXPECT_EQ((std::vector<std::string>{"removed:b>root", "added:B>root"}), inventory.events);
    EXPECT_EQ(std::vector<std::string>{"b"}, ends);
    EXPECT_EQ(&inventory, replacement->GetInventory());
}

TEST(CuiInventoryTest, AReplacementThatCannotBeMadeChangesNothing)
{
    std::vector<std::string> ends;
    RecordingInventory inventory;
    auto *a = new Leaf("a", &ends);
    auto *sub = new Folder("sub", &ends);
    inventory.root.AddChild(a, nullptr, false);
    inventory.root.AddChild(sub, nullptr, false);
    Leaf stranger("stranger");
    // Stays the test's own, since every replacement below is refused; it is deleted at the end.
    auto *spare = new Leaf("spare", &ends);
    // The cases share one tree, which works because none of them may change it. A refusal must
    // leave the child list, the events and the nodes' lifetimes alone, and say so in the log.
    const struct {
        const char *name;
        FolderNode *folder;
        Node *oldChild, *newChild;
    } cases[] = {
        {"old child elsewhere", &inventory.root, &stranger, spare},
        {"the same node twice", &inventory.root, a, a},
        {"no new node", &inventory.root, a, nullptr},
        {"an enclosing folder", sub, a, &inventory.root},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a message from an earlier case cannot satisfy the
        // check.
        ombrix::test::LogCapture log;
        c.folder->ReplaceChild(c.oldChild, c.newChild);
        EXPECT_EQ((std::vector<std::string>{"a", "sub"}), Names(inventory.root));
        EXPECT_TRUE(inventory.events.empty());
        EXPECT_TRUE(ends.empty());
        EXPECT_NE(std::string::npos, log.text().find("is not replaced"));
    }
    delete spare;
}

// A replacement that belonged to another folder leaves it first.
TEST(CuiInventoryTest, AReplacementFromAnotherFolderMoves)
{
    RecordingInventory inventory;
    auto *left = new Folder("left");
    auto *right = new Folder("right");
    inventory.root.AddChild(left, nullptr, false);
    inventory.root.AddChild(right, nullptr, false);
    left->AddChild(new Leaf("old"), nullptr, false);
    auto *moving = new Leaf("moving");
    right->AddChild(moving, nullptr, false);
    // The front child of the left folder is "old". Its replacement still sits in the right folder
    // and has to leave it, which is why that folder ends up empty.
    left->ReplaceChild(left->GetChildren().front(), moving);
    EXPECT_EQ(std::vector<std::string>{"moving"}, Names(*left));
    EXPECT_TRUE(right->GetChildren().empty());
    EXPECT_EQ(left, moving->GetParent());
}

TEST(CuiInventoryTest, TheInventoryReachesEveryDescendant)
{
    FolderNode top;
    FolderNode *at = &top;
    std::vector<Node *> all;
    // Each of the 50 levels adds one folder and one leaf, 100 nodes in all, and the next level
    // goes into the new folder. With no inventory attached yet, asking for notification tells no
    // one.
    for (int depth = 0; depth < 50; depth++) {
        auto *next = new FolderNode();
        at->AddChild(next, nullptr, true);
        at->AddChild(new Leaf("leaf"), nullptr, true);
        all.push_back(at->GetChildren().back());
        all.push_back(next);
        at = next;
    }
    RecordingInventory inventory;
    // Set on the top folder alone, the inventory must reach all nodes below it without any signal.
    top.SetInventory(&inventory);
    for (Node *node : all) {
        EXPECT_EQ(&inventory, node->GetInventory());
    }
    EXPECT_TRUE(inventory.events.empty());
    // The inventory was declared after the folder and is destroyed first, so the folder must let
    // go of it before the test ends.
    top.SetInventory(nullptr);
}

TEST(CuiInventoryTest, DestroyingANodeLeavesItsParentSilently)
{
    RecordingInventory inventory;
    auto *a = new Leaf("a");
    inventory.root.AddChild(a, nullptr, false);
    inventory.root.AddChild(new Leaf("b"), nullptr, false);
    // The node unlinks itself from the root when deleted directly. Unlike RemoveChild with
    // notification, this records no event.
    delete a;
    EXPECT_EQ(std::vector<std::string>{"b"}, Names(inventory.root));
    EXPECT_TRUE(inventory.events.empty());
}

TEST(CuiInventoryTest, FoldersFromADictionaryAndByDefault)
{
    Dictionary *dict = Dictionary_Create();
    Dictionary_SetFromString(dict, "folder0.DisplayName=Lab");
    Dictionary_SetFromString(dict, "folder1.DisplayName=Open");
    Dictionary_SetFromString(dict, "folder1.Expanded=TRUE");
    // Values are read by prefix and key, as in "folder0.DisplayName". Without an Expanded entry
    // the folder is collapsed, and a prefix with no entries gives an empty name.
    const struct {
        const char *prefix, *name;
        bool expanded;
    } cases[] = {{"folder0", "Lab", false}, {"folder1", "Open", true}, {"missing", "", false}};
    for (const auto &c : cases) {
        FolderNode folder(*dict, c.prefix);
        EXPECT_EQ(c.name, folder.GetName()) << c.prefix;
        EXPECT_EQ(c.expanded, folder.IsExpanded()) << c.prefix;
        EXPECT_TRUE(folder.CanRename());
        EXPECT_EQ(cui::inventory::NODE_FOLDER, folder.GetType());
    }
    Dictionary_Free(dict);
    // In contrast to a folder read from a dictionary without an Expanded entry, a default one
    // starts expanded.
    FolderNode plain;
    EXPECT_TRUE(plain.IsExpanded());
    EXPECT_EQ(0, plain.GetPowerState());
    EXPECT_EQ("", plain.GetCfgPath());
    EXPECT_EQ(0, plain.GetState());
    plain.SetRenamable(false);
    EXPECT_FALSE(plain.CanRename());
}

}  // namespace
