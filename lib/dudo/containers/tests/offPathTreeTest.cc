/*
 * Tests a tree of path components in which "#" and "##" nodes act as templates for array elements
 * such as "#1" or "##new". Values are heap-allocated lists of registration ids, handled through
 * clone, add, remove and free callbacks. The fixture runs its tests over two kinds of pool and
 * checks reference counts and parent links after each Add and Remove. The later tests drive two
 * trees with the same random operations, one of them kept from resuming where its last add ended,
 * and compare text dumps. A tree needs its pool and callbacks set before Init.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "offPathTree.h"
#include "testPools.h"

namespace {

// A value is a list of registration ids; 0 (the default value) is the empty list.
typedef std::vector<intptr_t> Regs;

// Values are pointers cast to integers, so the default value 0 becomes a NULL list; callers test
// for that.
Regs *AsRegs(uintptr_t value)
{
    return (Regs *)value;
}

// Makes a separate list, so that an element's registrations can change without touching its
// template's. The value must not be 0, as it is dereferenced.
Bool CloneRegs(OffPathTree *, uintptr_t value, uintptr_t *copy)
{
    *copy = (uintptr_t) new Regs(*AsRegs(value));
    return TRUE;
}

Bool AddReg(OffPathTree *, uintptr_t value, void *registration, uintptr_t *newValue)
{
    // The list is created with the first registration, so nodes that merely lie on the way to
    // others keep the value 0.
    Regs *regs = value == 0 ? new Regs : AsRegs(value);
    regs->push_back((intptr_t)registration);
    *newValue = (uintptr_t)regs;
    return TRUE;
}

Bool RemoveReg(OffPathTree *, uintptr_t value, void *registration, uintptr_t *newValue)
{
    Regs *regs = AsRegs(value);
    // A NULL list has no iterators to search, so a placeholder is used and the test below checks
    // the pointer first.
    auto it = regs == NULL ? Regs::iterator()
                           : std::find(regs->begin(), regs->end(), (intptr_t)registration);
    if (regs == NULL || it == regs->end()) {
        return FALSE;
    }
    // One matching id goes, even if it was added twice. The list stays allocated when it becomes
    // empty and is deleted by FreeRegs.
    regs->erase(it);
    *newValue = value;
    return TRUE;
}

void FreeRegs(uintptr_t value)
{
    delete AsRegs(value);
}

// Registrations are opaque pointers to the tree, so small numbers can be passed and are never
// dereferenced here.
void *Reg(intptr_t id)
{
    return (void *)id;
}

// The registration callbacks of the tests' trees, clone as given (NULL: none).
void SetRegCallbacks(OffPathTree *tree, OffPathTreeCloneFn clone)
{
    tree->freeValue = FreeRegs;
    tree->cloneValue = clone;
    tree->addValue = AddReg;
    tree->removeValue = RemoveReg;
}

enum class PoolKind { Default, InBlock };

class OffPathTreeTest : public testing::TestWithParam<PoolKind> {
protected:
    void SetUp() override
    {
        // The pool has to be in place before Init, which allocates the tree's storage from it.
        if (GetParam() == PoolKind::InBlock) {
            ASSERT_TRUE(inBlock_.ok());
            tree_.pool = inBlock_.pool;
        } else {
            MemPool_InitMalloc(&tree_.pool);
        }
        SetRegCallbacks(&tree_, CloneRegs);
        ASSERT_TRUE(OffPathTree_Init(&tree_, '/', 0, 10, 10));
    }

    void TearDown() override
    {
        // Counts are compared while the nodes still exist; Destroy then gives each value to
        // FreeRegs.
        EXPECT_EQ(CheckCounts(OffPathTree_Root(&tree_)), "");
        OffPathTree_Destroy(&tree_);  // LSan reports any value or node left behind
    }

    OffPathTreeNode *Add(const char *path, intptr_t reg)
    {
        OffPathTreeNode *n = OffPathTree_AddPath(&tree_, path, Reg(reg));
        // Checking the whole tree after each step ties a wrong count to the path that caused it.
        EXPECT_EQ(CheckCounts(OffPathTree_Root(&tree_)), "") << "after adding " << path;
        return n;
    }

    void Remove(const char *path, intptr_t reg)
    {
        // Expects TRUE even where nothing matches; tests tell a real removal from an empty one by
        // the contents.
        EXPECT_TRUE(OffPathTree_RemovePath(&tree_, path, Reg(reg)));
        EXPECT_EQ(CheckCounts(OffPathTree_Root(&tree_)), "") << "after removing " << path;
    }

    // The registrations at a path; "missing" when there is no such node.
    std::string At(const char *path)
    {
        OffPathTreeNode *n = OffPathTree_Lookup(&tree_, path);
        if (n == NULL) {
            return "missing";
        }
        Regs *regs = AsRegs(OffPathTree_GetValue(&tree_, n));
        std::string out;
        for (intptr_t r : regs == NULL ? Regs() : *regs) {
            out += (out.empty() ? "" : ",") + std::to_string(r);
        }
        return out;
    }

    int32 RefCount(const char *path)
    {
        return OffPathTree_RefCount(&tree_, OffPathTree_Lookup(&tree_, path));
    }

    // Each node counts its own registrations plus its children's; parents link back.
    std::string CheckCounts(OffPathTreeNode *n)
    {
        Regs *regs = AsRegs(OffPathTree_GetValue(&tree_, n));
        int32 expected = regs == NULL ? 0 : (int32)regs->size();
        for (int32 i = 0; i < OffPathTree_ChildCount(&tree_, n); i++) {
            OffPathTreeNode *child = OffPathTree_ChildAt(&tree_, n, i);
            if (OffPathTree_Parent(&tree_, child) != n) {
                return std::string("bad parent of ") + OffPathTree_GetName(&tree_, child);
            }
            // Children are verified first, so adding up their totals below is enough and
            // grandchildren need no second count.
            std::string err = CheckCounts(child);
            if (!err.empty()) {
                return err;
            }
            // A node with one registration of its own and children counting 2 and 3 must show 6.
            expected += OffPathTree_RefCount(&tree_, child);
        }
        if (OffPathTree_RefCount(&tree_, n) != expected) {
            return std::string("bad count at ") + OffPathTree_GetName(&tree_, n);
        }
        return "";
    }

    InBlockPool inBlock_{1 << 16};
    OffPathTree tree_{};
};

TEST_P(OffPathTreeTest, AddsAlongThePathAndCountsRegistrations)
{
    OffPathTreeNode *n = Add("/vm/#1/state", 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(OffPathTree_Lookup(&tree_, "/vm/#1/state"), n);
    EXPECT_STREQ(OffPathTree_GetName(&tree_, n), "state");
    // The root, "vm", "#1" and "state".
    EXPECT_EQ(OffPathTree_Count(&tree_), 4);
    Add("/vm/#1/state", 2);
    EXPECT_EQ(At("/vm/#1/state"), "1,2");
    // Registrations are counted all the way up, so a node without any of its own still shows the
    // total beneath it.
    EXPECT_EQ(RefCount("/vm"), 2);
    EXPECT_EQ(OffPathTree_RefCount(&tree_, OffPathTree_Root(&tree_)), 2);
    EXPECT_EQ(At("/vm/#1"), "");
    EXPECT_EQ(At("/vm/#2"), "missing");
}

TEST_P(OffPathTreeTest, TemplateRegistrationReachesExistingElements)
{
    Add("/vm/#1/x", 1);
    Add("/vm/#2/x", 1);
    // Two registrations so far, one under each element.
    int32 before = RefCount("/vm");
    Add("/vm/#/state", 7);
    EXPECT_EQ(At("/vm/#1/state"), "7");
    EXPECT_EQ(At("/vm/#2/state"), "7");
    EXPECT_EQ(At("/vm/#/state"), "7");
    // The template and both elements each gain a "state" registration.
    EXPECT_EQ(RefCount("/vm"), before + 3);
    // With nothing below the template, the registration lands on the elements themselves.
    Add("/vm/#", 8);  // the template itself as the last component
    EXPECT_EQ(At("/vm/#1"), "8");
    EXPECT_EQ(At("/vm/#2"), "8");
}

TEST_P(OffPathTreeTest, NewElementStartsAsACopyOfItsTemplate)
{
    Add("/vm/#/state", 7);
    Add("/vm/#/cfg/a", 8);
    // This add creates "#7", which first takes over the template's subtree and then gets its own
    // "power".
    Add("/vm/#7/power", 9);
    EXPECT_EQ(At("/vm/#7/state"), "7");
    EXPECT_EQ(At("/vm/#7/cfg/a"), "8");
    EXPECT_EQ(At("/vm/#7/power"), "9");
    // Different value pointers show that the list was cloned, so freeing one node's value leaves
    // the other's usable.
    EXPECT_NE(OffPathTree_GetValue(&tree_, OffPathTree_Lookup(&tree_, "/vm/#7/state")),
              OffPathTree_GetValue(&tree_, OffPathTree_Lookup(&tree_, "/vm/#/state")))
        << "an independent copy";
    EXPECT_EQ(RefCount("/vm/#7"), 3);
    // Three registrations under "#7" and two under "#".
    EXPECT_EQ(RefCount("/vm"), 5);
    // "##" elements copy the "##" template, not the "#" one.
    Add("/vm/##/cmd", 3);
    Add("/vm/##new/out", 4);
    EXPECT_EQ(At("/vm/##new/cmd"), "3");
    // The "#" template has a "state", so finding none here shows that it was not used for a "##"
    // name.
    EXPECT_EQ(At("/vm/##new/state"), "missing");
}

TEST_P(OffPathTreeTest, FindMatchFallsBackToTheTemplate)
{
    Add("/vm/#/state", 7);
    Add("/vm/#3/state", 8);
    struct {
        const char *path;
        const char *node;  // path of the expected node
        Bool exact;
    } cases[] = {
        {"/vm/#9/state", "/vm/#/state", TRUE},
        {"/vm/#9/other", "/vm/#", FALSE},
        {"/vm/#3/state", "/vm/#3/state", TRUE},
        {"/vm/#/state", "/vm/#/state", TRUE},
        {"/host/x", "/", FALSE},
        {"", "/", TRUE},
        {"/vm/##9/state", "/vm", FALSE},
        {"/vm/#9", "/vm/#", TRUE},
    };
    for (const auto &c : cases) {
        // Starting from the opposite value makes the test fail if the flag is not written.
        Bool exact = !c.exact;
        OffPathTreeNode *n = OffPathTree_FindMatch(&tree_, c.path, &exact);
        EXPECT_EQ(n, OffPathTree_Lookup(&tree_, c.node)) << c.path;
        EXPECT_EQ(exact, c.exact) << c.path;
    }
}

TEST_P(OffPathTreeTest, RemovingFromTheTemplateRemovesFromElementsAndPrunes)
{
    Add("/vm/#1/x", 1);
    Add("/vm/#2/x", 2);
    Add("/vm/#/state", 7);
    Remove("/vm/#/state", 7);
    EXPECT_EQ(At("/vm/#1/state"), "missing");
    EXPECT_EQ(At("/vm/#2/state"), "missing");
    // The template held nothing else, so it is pruned along with its last registration.
    EXPECT_EQ(At("/vm/#"), "missing");
    EXPECT_EQ(At("/vm/#1/x"), "1");
    // The two "x" registrations remain.
    EXPECT_EQ(RefCount("/vm"), 2);
    Remove("/vm/#1/x", 1);
    Remove("/vm/#2/x", 2);
    EXPECT_EQ(OffPathTree_Count(&tree_), 1) << "only the root is left";
    EXPECT_EQ(OffPathTree_RefCount(&tree_, OffPathTree_Root(&tree_)), 0);
}

TEST_P(OffPathTreeTest, ElementHoldingOnlyItsTemplateCopyIsPruned)
{
    Add("/vm/#/state", 7);
    Add("/vm/#5/power", 9);
    // What is left under "#5" is the copied "state", which adds nothing to the template, so the
    // whole element goes and its copy leaves the count of "/vm".
    Remove("/vm/#5/power", 9);
    EXPECT_EQ(At("/vm/#5"), "missing");
    EXPECT_EQ(At("/vm/#/state"), "7");
    EXPECT_EQ(RefCount("/vm"), 1);
}

TEST_P(OffPathTreeTest, RemovingWhatIsNotThereChangesNothing)
{
    Add("/a/b", 1);
    int32 nodes = OffPathTree_Count(&tree_);
    // Three ways to miss: a wrong registration on an existing node, a missing last component and a
    // path missing from its first component on.
    Remove("/a/b", 2);
    Remove("/a/c", 1);
    Remove("/x/y/z", 1);
    EXPECT_EQ(At("/a/b"), "1");
    EXPECT_EQ(OffPathTree_Count(&tree_), nodes);
    // FALSE is reported for a NULL path, not for a registration that was not found.
    EXPECT_FALSE(OffPathTree_RemovePath(&tree_, NULL, Reg(1)));
}

TEST_P(OffPathTreeTest, EmptyComponentEndsThePath)
{
    struct {
        const char *added;
        const char *holder;
    } cases[] = {
        {"/a/b/", "/a/b"}, {"/a/b//c", "/a/b"}, {"//a", "/"}, {"/", "/"}, {"", "/"},
    };
    for (const auto &c : cases) {
        OffPathTreeNode *n = Add(c.added, 5);
        // For "/a/b//c" the "c" is never reached and the registration lands on "/a/b". In "//a"
        // the empty component comes first, so the root holds it.
        EXPECT_EQ(n, OffPathTree_Lookup(&tree_, c.holder)) << c.added;
        // Removal has to cut the path at the same place, or the node would survive and the final
        // count would exceed 1.
        Remove(c.added, 5);
    }
    EXPECT_EQ(OffPathTree_Count(&tree_), 1);
}

// Names starting "#" sort: "#", "#!x" (second byte below "#"), "##", "##n", then "#1", "#a".
// A "#" registration reaches all "#" elements, on both sides of the "##" run, and no "##"
// element; a "##" registration reaches only "##" elements.
TEST_P(OffPathTreeTest, TheTwoTemplatesKeepToTheirOwnElements)
{
    // The elements come before the templates, so the registrations below must spread to nodes that
    // already exist.
    for (const char *e : {"/p/#!x/k", "/p/#1/k", "/p/#a/k", "/p/##n/k"}) {
        Add(e, 1);
    }
    Add("/p/##/s", 2);
    Add("/p/#/s", 3);
    EXPECT_EQ(At("/p/#!x/s"), "3");
    EXPECT_EQ(At("/p/#1/s"), "3");
    EXPECT_EQ(At("/p/#a/s"), "3");
    EXPECT_EQ(At("/p/##n/s"), "2");
    // Removal must likewise skip the "##" names lying between "#!x" and "#1" and go on behind
    // them.
    Remove("/p/#/s", 3);
    EXPECT_EQ(At("/p/#1/s"), "missing");
    EXPECT_EQ(At("/p/#a/s"), "missing");
    EXPECT_EQ(At("/p/##n/s"), "2");
}

TEST_P(OffPathTreeTest, NestedArraysPropagateAtEveryLevel)
{
    Add("/vm/#1/dev/#0/x", 1);
    // Spreads at both levels: "#1" gets a nested "#" template, and its existing "#0" gets the
    // registration too.
    Add("/vm/#/dev/#/state", 2);
    EXPECT_EQ(At("/vm/#1/dev/#0/state"), "2");
    EXPECT_EQ(At("/vm/#1/dev/#/state"), "2");
    EXPECT_EQ(At("/vm/#/dev/#/state"), "2");
    // Two copies in a row: "#4" is made from "#" and brings "dev/#" along, and "#9" is then made
    // from that nested template.
    Add("/vm/#4/dev/#9/y", 3);
    EXPECT_EQ(At("/vm/#4/dev/#9/state"), "2");
    Remove("/vm/#/dev/#/state", 2);
    EXPECT_EQ(At("/vm/#1/dev/#0/state"), "missing");
    EXPECT_EQ(At("/vm/#4/dev/#9/state"), "missing");
    // "#9" keeps its own registration, so it outlives the template it came from.
    EXPECT_EQ(At("/vm/#4/dev/#9/y"), "3");
}

TEST_P(OffPathTreeTest, RemoveNodeDropsTheWholeSubtree)
{
    Add("/a/b/c", 1);
    Add("/a/b/d", 2);
    Add("/a/e", 3);
    OffPathTreeNode *b = OffPathTree_Lookup(&tree_, "/a/b");
    OffPathTreeNode *a = OffPathTree_Lookup(&tree_, "/a");
    EXPECT_EQ(OffPathTree_ChildCount(&tree_, a), 2);
    EXPECT_EQ(OffPathTree_FindChild(&tree_, a, "b"), b);
    // Two children occupy indexes 0 and 1, so index 2 is just past the end.
    EXPECT_EQ(OffPathTree_ChildAt(&tree_, a, 2), nullptr);
    OffPathTree_RemoveNode(&tree_, b);
    EXPECT_EQ(OffPathTree_ChildCount(&tree_, a), 1);
    // The root, "a" and "e" remain; "b" took "c" and "d" with it.
    EXPECT_EQ(OffPathTree_Count(&tree_), 3);
    // The counts above the removed node are the caller's to adjust; undo them for TearDown.
    OffPathTree_RemoveNode(&tree_, a);
    OffPathTree_RemoveNode(&tree_, OffPathTree_Root(&tree_));  // the root stays
    EXPECT_EQ(OffPathTree_Count(&tree_), 1);
    OffPathTree_Root(&tree_)->refCount = 0;
}

TEST_P(OffPathTreeTest, CallerPathIsNotModified)
{
    // A writable array, so that a separator overwritten during the walk would show in the
    // comparison.
    char path[] = "/a/#/b";
    Add(path, 1);
    EXPECT_STREQ(path, "/a/#/b");
}

// Paths at and past the length a walk copies onto the stack take the same way as short ones.
TEST_P(OffPathTreeTest, LongPathsAreAddedFoundAndRemoved)
{
    for (size_t length : {254, 255, 256, 257, 1000}) {
        SCOPED_TRACE(length);
        std::string path = "/vm/#/";
        // The prefix takes 6 characters and the suffix 2, so a length of 254 needs 246 filler
        // letters.
        path += std::string(length - path.size() - 2, 'n') + "/x";
        ASSERT_EQ(path.size(), length);
        ASSERT_NE(Add(path.c_str(), 1), nullptr);
        std::string element = path;
        // Turns the template component into "#7" and makes the path one character longer. No such
        // element exists, so the match has to fall back to the template's node.
        element.replace(4, 1, "#7");
        Bool exact = FALSE;
        OffPathTreeNode *found = OffPathTree_FindMatch(&tree_, element.c_str(), &exact);
        EXPECT_TRUE(exact);
        EXPECT_EQ(found, OffPathTree_Lookup(&tree_, path.c_str()));
        EXPECT_TRUE(OffPathTree_RemovePath(&tree_, path.c_str(), (void *)1));
        EXPECT_EQ(OffPathTree_Lookup(&tree_, path.c_str()), nullptr);
    }
}

// More children than the index holds at first, added out of order and pruned in part: the
// index grows and shrinks and stays sorted, and a template reaches every element.
TEST_P(OffPathTreeTest, ManyChildrenStaySortedAsTheirIndexGrowsAndShrinks)
{
    const int elements = 37;
    Add("/vm/#/state", 100);
    Add("/vm/z", 200);
    Add("/vm/!", 201);
    for (int i = 0; i < elements; i++) {
        // 37 is prime, so multiples of 17 visit each remainder once: 0, 17, 34, 14 and so on.
        int k = (i * 17) % elements;  // every element once, out of order
        Add(("/vm/#" + std::to_string(k) + "/x").c_str(), k);
    }
    auto names = [this]() {
        std::vector<std::string> out;
        OffPathTreeNode *vm = OffPathTree_Lookup(&tree_, "/vm");
        for (int32 i = 0; i < OffPathTree_ChildCount(&tree_, vm); i++) {
            out.push_back(OffPathTree_GetName(&tree_, OffPathTree_ChildAt(&tree_, vm, i)));
        }
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        // Compares with strcmp to state the expected order independently of the tree's own
        // comparison.
        return std::is_sorted(v.begin(), v.end(), [](const std::string &a, const std::string &b) {
            return strcmp(a.c_str(), b.c_str()) < 0;
        });
    };
    // The elements plus "#", "z" and "!".
    EXPECT_EQ(names().size(), (size_t)elements + 3);
    EXPECT_TRUE(sorted(names()));
    for (int k = 0; k < elements; k++) {
        std::string element = "/vm/#" + std::to_string(k);
        EXPECT_EQ(At((element + "/state").c_str()), "100") << element;
        EXPECT_EQ(At((element + "/x").c_str()), std::to_string(k)) << element;
    }
    for (int k = 1; k < elements; k += 2) {
        Remove(("/vm/#" + std::to_string(k) + "/x").c_str(), k);
        // Without its "x" an odd element holds just the template's copy and is pruned.
        EXPECT_EQ(At(("/vm/#" + std::to_string(k)).c_str()), "missing");
    }
    // 18 odd elements are gone, leaving 19 of 37, plus the three other children.
    EXPECT_EQ(names().size(), (size_t)(elements + 1) / 2 + 3);
    EXPECT_TRUE(sorted(names()));
    Remove("/vm/#/state", 100);
    for (int k = 0; k < elements; k += 2) {
        // The surviving elements lose their copied "state" but keep "x", which shows that the
        // template's removal reached them in the shrunken index.
        std::string element = "/vm/#" + std::to_string(k);
        EXPECT_EQ(At((element + "/state").c_str()), "missing") << element;
        EXPECT_EQ(At((element + "/x").c_str()), std::to_string(k)) << element;
        Remove((element + "/x").c_str(), k);
    }
    Remove("/vm/z", 200);
    Remove("/vm/!", 201);
    EXPECT_EQ(OffPathTree_Count(&tree_), 1) << "only the root is left";
}

// Children sort as strcmp orders their names: bytes unsigned, a name before its extensions.
TEST_P(OffPathTreeTest, ChildrenSortByUnsignedBytesWithPrefixesFirst)
{
    const char *names[] = {"/d/\xc3\xa9", "/d/ab", "/d/a", "/d/a\x7f", "/d/b", "/d/abc"};
    // The byte 0xc3 is 195 unsigned and sorts last; taken as a signed char it would be negative
    // and come first. 0x7f is above "b", so that name follows "abc".
    const std::vector<std::string> expected = {"a", "ab", "abc", "a\x7f", "b", "\xc3\xa9"};
    intptr_t reg = 1;
    for (const char *path : names) {
        Add(path, reg++);
    }
    OffPathTreeNode *d = OffPathTree_Lookup(&tree_, "/d");
    std::vector<std::string> got;
    for (int32 i = 0; i < OffPathTree_ChildCount(&tree_, d); i++) {
        got.push_back(OffPathTree_GetName(&tree_, OffPathTree_ChildAt(&tree_, d, i)));
    }
    EXPECT_EQ(got, expected);
    reg = 1;
    for (const char *path : names) {
        // Looks up and removes in insertion order rather than sorted order, so the search has to
        // work while the children thin out.
        EXPECT_EQ(At(path), std::to_string(reg)) << path;
        Remove(path, reg++);
        EXPECT_EQ(At(path), "missing") << path;
    }
    EXPECT_EQ(OffPathTree_Count(&tree_), 1) << "only the root is left";
}

// A node's subtree as text: names, counts and registrations, children in their order.
std::string Dump(const OffPathTree *tree, const OffPathTreeNode *n)
{
    std::string out = std::string(OffPathTree_GetName(tree, n)) + "{" +
                      std::to_string(OffPathTree_RefCount(tree, n)) + ":";
    Regs *regs = AsRegs(OffPathTree_GetValue(tree, n));
    for (intptr_t r : regs == NULL ? Regs() : *regs) {
        out += std::to_string(r) + ",";
    }
    for (int32 i = 0; i < OffPathTree_ChildCount(tree, n); i++) {
        out += Dump(tree, OffPathTree_ChildAt(tree, n, i));
    }
    return out + "}";
}

// Builds the path from the node upwards, putting each name in front. NULL gives an empty string,
// so two failed adds compare as equal.
std::string PathOf(const OffPathTree *tree, const OffPathTreeNode *n)
{
    std::string out;
    for (; n != NULL; n = OffPathTree_Parent(tree, n)) {
        out = "/" + std::string(OffPathTree_GetName(tree, n)) + out;
    }
    return out;
}

// Leaves the tree no walk to resume its next add from: a path of its own added and taken out.
void ForgetLastWalk(OffPathTree *tree)
{
    OffPathTree_AddPath(tree, "/~root", Reg(99));
    OffPathTree_RemovePath(tree, "/~root", Reg(99));
}

// An add resumes below the components its path shares with the path added before. Against a
// tree whose every add walks from the root (an add and removal of a path of its own before
// each add leaves it nothing to resume from), random adds and removals of paths through
// elements, templates and shared prefixes leave the same tree.
TEST_P(OffPathTreeTest, AddsResumedFromTheLastPathMatchAddsFromTheRoot)
{
    OffPathTree plain{};
    // This tree uses malloc whatever the parameter says, so the two are compared through text and
    // not through offsets.
    MemPool_InitMalloc(&plain.pool);
    SetRegCallbacks(&plain, CloneRegs);
    ASSERT_TRUE(OffPathTree_Init(&plain, '/', 0, 10, 10));
    // One name is drawn per level. The mix makes templates, elements of both kinds and plain names
    // meet, and the empty name ends a path early.
    const std::vector<std::vector<std::string>> levels = {
        {"vm", "host"},
        {"#", "#1", "#2", "##", "##3", "x"},
        {"rux", "cmd", "#", "#4", "##"},
        {"a", "b", "##", "##5", "#6"},
        {"toggle", "new", ""},
    };
    std::mt19937 random(285);
    std::vector<std::pair<std::string, intptr_t>> added;
    for (int step = 0; step < 1500; step++) {
        // A few registrations at a time, so that removals empty subtrees.
        bool remove = added.size() > 12 || (!added.empty() && random() % 10 < 3);
        std::string path;
        // Few ids and few names make repeated registrations at one node likely.
        intptr_t reg = 1 + (intptr_t)(random() % 4);
        if (remove) {
            // Often the last one, whose nodes the walk to resume from holds.
            size_t i = random() % 2 == 0 ? added.size() - 1 : random() % added.size();
            path = added[i].first;
            reg = added[i].second;
            added.erase(added.begin() + (long)i);
        } else {
            size_t depth = 1 + random() % levels.size();
            for (size_t l = 0; l < depth; l++) {
                path += "/" + levels[l][random() % levels[l].size()];
            }
            // One path in three gets a trailing separator, whose empty component must not change
            // where it ends.
            path += random() % 3 == 0 ? "/" : "";
            added.push_back({path, reg});
        }
        if (remove) {
            // The fixture's Remove also verifies the counts of the resuming tree; the dump
            // comparison below extends that to the other.
            Remove(path.c_str(), reg);
            OffPathTree_RemovePath(&plain, path.c_str(), Reg(reg));
        } else {
            OffPathTreeNode *n = Add(path.c_str(), reg);
            ForgetLastWalk(&plain);
            OffPathTreeNode *p = OffPathTree_AddPath(&plain, path.c_str(), Reg(reg));
            // The returned nodes must stand for the same place, even where a dump alone might hide
            // a wrong return value.
            ASSERT_EQ(PathOf(&tree_, n), PathOf(&plain, p)) << "adding " << path;
        }
        ASSERT_EQ(Dump(&tree_, OffPathTree_Root(&tree_)), Dump(&plain, OffPathTree_Root(&plain)))
            << "step " << step << (remove ? " removing " : " adding ") << path;
    }
    OffPathTree_Destroy(&plain);
}

// The same against adds that walk from the root, for paths past the room of the walk kept
// (more components than it holds, components that end past its text), with empty components,
// a root other than the separator, and adds that run out of memory part of the way: both trees
// get the same allocations, each failing at the same place.
TEST(OffPathTree, AddsResumedPastTheKeptWalkAndAfterFailuresMatchAddsFromTheRoot)
{
    const std::string longName(150, 'L');
    // With 150 letters, a second long component already passes 300 characters. The "a#" name
    // contains the sign without starting with it, and the empty name ends paths early.
    const std::vector<std::string> names = {"vm",  "a", "#",      "##",           "#1",
                                            "##3", "",  longName, longName + "2", "a#"};
    for (int seed = 0; seed < 6; seed++) {
        OffPathTree trees[2] = {};
        for (OffPathTree &t : trees) {
            // Starts without a practical limit so that Init cannot fail.
            t.pool = FailingPool::Make(INT32_MAX);
            SetRegCallbacks(&t, CloneRegs);
            ASSERT_TRUE(OffPathTree_Init(&t, '/', 0, 2, 1));
        }
        OffPathTree &tree = trees[0];
        OffPathTree &plain = trees[1];
        std::mt19937 random(seed);
        std::vector<std::pair<std::string, intptr_t>> added;
        for (int step = 0; step < 400; step++) {
            std::string path;
            intptr_t reg = 1 + (intptr_t)(random() % 3);
            bool remove = !added.empty() && random() % 10 < 3;
            if (remove) {
                size_t i = random() % 2 == 0 ? added.size() - 1 : random() % added.size();
                path = added[i].first;
                reg = added[i].second;
                added.erase(added.begin() + (long)i);
                OffPathTree_RemovePath(&tree, path.c_str(), Reg(reg));
                OffPathTree_RemovePath(&plain, path.c_str(), Reg(reg));
            } else {
                // Often the start of the path added last, so that the add resumes in it.
                if (!added.empty() && random() % 2 == 0) {
                    // Cuts the last path at an arbitrary character, possibly inside a component.
                    // "/vm" may become "/v", where sharing text must not be taken for sharing a
                    // component.
                    path = added.back().first.substr(0, random() % (added.back().first.size() + 1));
                } else {
                    // One fresh path in eight starts with a character other than the separator.
                    path = random() % 8 == 0 ? "x" : "/";
                }
                // Up to 21 components, with separators put only between them.
                for (size_t l = 0, depth = random() % 22; l < depth; l++) {
                    path += names[random() % names.size()] + (l + 1 < depth ? "/" : "");
                }
                // Has to run before the limit is set, because its own add may allocate and would
                // use up part of the allowance.
                ForgetLastWalk(&plain);
                // A quarter of the adds may make 0 to 5 allocations, so they can stop at different
                // points along the path.
                int allocations = random() % 4 == 0 ? (int)(random() % 6) : INT32_MAX;
                FailingPool::allocationsLeft = allocations;
                OffPathTreeNode *n = OffPathTree_AddPath(&tree, path.c_str(), Reg(reg));
                // The counter is shared by both trees and was lowered by the first add, so it is
                // set again for the second.
                FailingPool::allocationsLeft = allocations;
                OffPathTreeNode *p = OffPathTree_AddPath(&plain, path.c_str(), Reg(reg));
                // Lifts the limit, so removals and the next step's preparation run without forced
                // failures.
                FailingPool::allocationsLeft = INT32_MAX;
                ASSERT_EQ(PathOf(&tree, n), PathOf(&plain, p)) << "adding " << path;
                // A failed add left no registration to take away later, so it is not recorded; the
                // dumps are compared all the same.
                if (n != NULL) {
                    added.push_back({path, reg});
                }
            }
            ASSERT_EQ(Dump(&tree, OffPathTree_Root(&tree)), Dump(&plain, OffPathTree_Root(&plain)))
                << "seed " << seed << " step " << step << (remove ? " removing " : " adding ")
                << path;
        }
        OffPathTree_Destroy(&tree);
        OffPathTree_Destroy(&plain);
    }
}

// Runs each test of the fixture once with malloc, where offsets are addresses, and once in a block
// with a nonzero base.
INSTANTIATE_TEST_SUITE_P(Pools, OffPathTreeTest,
                         testing::Values(PoolKind::Default, PoolKind::InBlock),
                         [](const testing::TestParamInfo<PoolKind> &info) {
                             return info.param == PoolKind::Default ? "Default" : "InBlock";
                         });

// Always refuses, which stands for a template value that cannot be copied.
Bool RefuseClone(OffPathTree *, uintptr_t, uintptr_t *)
{
    return FALSE;
}

TEST(OffPathTree, FailedCloneFallsBackToAPlainElement)
{
    OffPathTree tree{};
    MemPool_InitMalloc(&tree.pool);
    SetRegCallbacks(&tree, RefuseClone);
    ASSERT_TRUE(OffPathTree_Init(&tree, '/', 0, 2, 2));
    OffPathTree_AddPath(&tree, "/vm/#/state", Reg(1));
    OffPathTreeNode *power = OffPathTree_AddPath(&tree, "/vm/#2/power", Reg(2));
    ASSERT_NE(power, nullptr);
    // The element exists without the template's "state", since that value could not be cloned.
    EXPECT_EQ(OffPathTree_Lookup(&tree, "/vm/#2/state"), nullptr);
    // The root, "vm", "#", its "state", "#2" and "power": no half-made copy is left behind.
    EXPECT_EQ(OffPathTree_Count(&tree), 6);
    OffPathTree_Destroy(&tree);
}

TEST(OffPathTree, OtherSeparatorsAndNullArguments)
{
    OffPathTree tree{};
    MemPool_InitMalloc(&tree.pool);
    // No clone callback is given; the paths here contain no templates, so none is needed.
    SetRegCallbacks(&tree, NULL);
    ASSERT_TRUE(OffPathTree_Init(&tree, '.', 0, 10, 10));
    OffPathTreeNode *n = OffPathTree_AddPath(&tree, ".a.b", Reg(1));
    // The first character is skipped whatever it is, so both strings lead to the same node.
    EXPECT_EQ(OffPathTree_Lookup(&tree, "xa.b"), n) << "the first character is the root";
    EXPECT_EQ(OffPathTree_AddPath(&tree, NULL, Reg(1)), nullptr);
    EXPECT_EQ(OffPathTree_Lookup(&tree, NULL), nullptr);
    Bool exact = TRUE;
    EXPECT_EQ(OffPathTree_FindMatch(&tree, NULL, &exact), nullptr);
    // The flag is cleared even when there is no path to match.
    EXPECT_FALSE(exact);
    OffPathTree_Destroy(&tree);
    OffPathTree_Destroy(NULL);
    // The tree object is a local variable and outlives Destroy, so it can still be asked and
    // reports no root.
    EXPECT_EQ(OffPathTree_Root(&tree), nullptr);
    EXPECT_EQ(OffPathTree_AddPath(&tree, "/a", Reg(1)), nullptr) << "destroyed";
}

}  // namespace
