#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "offRBTree.h"
#include "testPools.h"

namespace {

typedef std::vector<std::pair<std::string, uintptr_t>> Entries;

Entries InOrder(const OffRBTree *tree)
{
    Entries out;
    for (OffRBTreeNode *n = OffRBTree_First(tree); n != NULL; n = OffRBTree_Next(tree, n)) {
        out.emplace_back(OffRBTree_Key(tree, n), n->value);
    }
    return out;
}

Entries Backwards(const OffRBTree *tree)
{
    Entries out;
    for (OffRBTreeNode *n = OffRBTree_Prev(tree, NULL); n != NULL; n = OffRBTree_Prev(tree, n)) {
        out.emplace_back(OffRBTree_Key(tree, n), n->value);
    }
    return out;
}

// Black height of the subtree, or -1 when a red-black rule or a parent link is broken.
template <class Node>
int BlackHeight(const OffContainer *tree, const Node *n, const Node *nil)
{
    if (n == nil) {
        return 1;
    }
    auto at = [tree](MemOffset off) {
        return (const Node *)MemPool_OffsetToPtr(tree->pool.heap, off);
    };
    const Node *l = at(n->left), *r = at(n->right);
    if ((l != nil && at(l->parent) != n) || (r != nil && at(r->parent) != n)) {
        return -1;
    }
    if (n->color == 1 && (l->color == 1 || r->color == 1)) {
        return -1;
    }
    int lh = BlackHeight(tree, l, nil), rh = BlackHeight(tree, r, nil);
    if (lh < 0 || lh != rh) {
        return -1;
    }
    return lh + (n->color == 0);
}

template <class Node = OffRBTreeNode>
bool IsRedBlack(const OffContainer *tree)
{
    auto *hdr = (const OffRBTreeHeader *)tree->header;
    auto *root = (const Node *)MemPool_OffsetToPtr(tree->pool.heap, hdr->root);
    auto *nil = (const Node *)MemPool_OffsetToPtr(tree->pool.heap, hdr->nil);
    // The root's parent link is the sentinel, where every climb up the tree stops.
    return nil->color == 0 && root->color == 0 && (root == nil || root->parent == hdr->nil) &&
           BlackHeight(tree, root, nil) > 0;
}

// A node lent to a tree in the caller's memory, with its key inside.
struct LentBlock {
    OffRBTreeNode node;
    char key[24];
};

std::string Val(const OffRBTreeNode *n)
{
    return n == NULL ? "none" : std::to_string(n->value);
}

TEST(OffRBTree, EmptyTreeAnswersNull)
{
    OffRBTree *tree = OffRBTree_Create();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(OffRBTree_Count(tree), 0);
    EXPECT_EQ(OffRBTree_First(tree), nullptr);
    EXPECT_EQ(OffRBTree_Prev(tree, NULL), nullptr);
    EXPECT_EQ(OffRBTree_LowerBound(tree, "a"), nullptr);
    EXPECT_EQ(OffRBTree_UpperBound(tree, "a"), nullptr);
    EXPECT_EQ(OffRBTree_Find(tree, "a"), nullptr);
    // The near search answers an empty tree, a handle without a header and no handle alike,
    // and clears what it was told before.
    OffRBTree bare{};
    for (const OffRBTree *t : {(const OffRBTree *)tree, (const OffRBTree *)&bare,
                               (const OffRBTree *)NULL}) {
        Bool found = TRUE;
        EXPECT_EQ(OffRBTree_SeekNear(t, NULL, "a", &found), nullptr);
        EXPECT_FALSE(found);
        EXPECT_EQ(OffRBTree_FindNear(t, NULL, "a"), nullptr);
        EXPECT_EQ(OffRBTree_Next(t, NULL), nullptr);
    }
    OffRBTree_Destroy(tree);
    OffRBTree_Destroy(NULL);
}

TEST(OffRBTree, EqualKeysKeepInsertionOrder)
{
    OffRBTree *tree = OffRBTree_Create();
    OffRBTreeNode *a1 = OffRBTree_Insert(tree, "a", 1);
    OffRBTreeNode *b = OffRBTree_Insert(tree, "b", 2);
    OffRBTreeNode *a2 = OffRBTree_Insert(tree, "a", 3);
    EXPECT_EQ(OffRBTree_Count(tree), 3);
    EXPECT_EQ(OffRBTree_LowerBound(tree, "a"), a1);
    EXPECT_EQ(OffRBTree_UpperBound(tree, "a"), b);
    EXPECT_EQ(OffRBTree_Next(tree, a1), a2);
    EXPECT_EQ(InOrder(tree), (Entries{{"a", 1}, {"a", 3}, {"b", 2}}));
    OffRBTree_Destroy(tree);
}

TEST(OffRBTree, BoundsOverDuplicates)
{
    OffRBTree *tree = OffRBTree_Create();
    const char *keys[] = {"b", "d", "b", "a", "d", "b", "f"};  // value = position
    for (uintptr_t i = 0; i < ARRAYSIZE(keys); i++) {
        OffRBTree_Insert(tree, keys[i], i);
    }
    struct {
        const char *key;
        const char *lower;
        const char *upper;
    } cases[] = {
        {"0", "3", "3"}, {"a", "3", "0"}, {"b", "0", "1"},    {"bb", "1", "1"},
        {"d", "1", "6"}, {"e", "6", "6"}, {"f", "6", "none"}, {"g", "none", "none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Val(OffRBTree_LowerBound(tree, c.key)), c.lower) << c.key;
        EXPECT_EQ(Val(OffRBTree_UpperBound(tree, c.key)), c.upper) << c.key;
    }
    OffRBTree_Destroy(tree);
}

// From every node as hint, near and far, and without one, the near searches answer as the
// searches from the root: the first of equal keys, NULL past the end.
TEST(OffRBTree, SearchesNearAHintAnswerAsFromTheRoot)
{
    OffRBTree *tree = OffRBTree_Create();
    std::vector<OffRBTreeNode *> hints = {NULL};
    for (uintptr_t i = 0; i < 60; i++) {
        std::string key = "k" + std::to_string(i % 40 * 5);  // keys 0..35 twice
        hints.push_back(OffRBTree_Insert(tree, key.c_str(), i));
    }
    std::vector<std::string> keys = {"", "a", "k", "l"};
    for (int i = 0; i < 200; i++) {
        keys.push_back("k" + std::to_string(i));
    }
    for (const OffRBTreeNode *hint : hints) {
        for (const std::string &key : keys) {
            OffRBTreeNode *lower = OffRBTree_LowerBound(tree, key.c_str());
            bool equal = lower != NULL && key == OffRBTree_Key(tree, lower);
            std::string where = Val(hint) + " " + key;
            EXPECT_EQ(OffRBTree_LowerBoundNear(tree, hint, key.c_str()), lower) << where;
            EXPECT_EQ(OffRBTree_FindNear(tree, hint, key.c_str()), equal ? lower : NULL) << where;
            Bool found = !equal;
            EXPECT_EQ(OffRBTree_SeekNear(tree, hint, key.c_str(), &found), lower) << where;
            EXPECT_EQ(found, equal) << where;
            found = !equal;
            EXPECT_EQ(OffRBTree_SeekNearHint(tree, hint, key.c_str(), &found), lower) << where;
            EXPECT_EQ(found, equal) << where;
        }
    }
    EXPECT_EQ(OffRBTree_FindNear(tree, NULL, NULL), nullptr);
    Bool found = TRUE;
    EXPECT_EQ(OffRBTree_SeekNear(tree, NULL, NULL, &found), nullptr);
    EXPECT_FALSE(found);
    OffRBTree_Destroy(tree);
}

// From every node of trees of several shapes, for keys placed around it, near and far, equal
// and between, and past either end: the near searches land on the node a search from the
// root finds (the first of equal keys), whose key a sorted model holds there, and tell
// whether it is the key. A search that climbs from the hint walks parent links, which a run's
// linking, rotations and removals each set their own way.
TEST(OffRBTree, NearSearchesForKeysAroundTheHintAnswerAsFromTheRoot)
{
    auto keyAt = [](int j) {
        char key[24];
        snprintf(key, sizeof key, "/v/%05d/", j);  // below 0 sorts first, "-" before digits
        return std::string(key);
    };
    enum How { kAscending, kDescending, kShuffled, kRun };
    struct Shape {
        const char *name;
        int keys;
        How how;
        int copiesEvery;  // every n-th key inserted three times, among the others (0: none)
        int eraseEvery;   // then every n-th node removed (0: none)
    };
    const Shape shapes[] = {
        {"one node", 1, kAscending, 0, 0},
        {"two nodes", 2, kDescending, 0, 0},
        {"inserted in order", 300, kAscending, 0, 0},
        {"inserted backwards", 300, kDescending, 0, 0},
        {"shuffled, with equal keys", 300, kShuffled, 3, 0},
        {"shuffled, then removals", 300, kShuffled, 4, 3},
        {"a linked run of subtrees", 3 * (OFF_RBTREE_RUN_BLOCK + 1) + 9, kRun, 0, 0},
    };
    struct Place {
        const char *name;
        int offset;          // from the hint's key index
        const char *suffix;  // "0": just above that key, below the next
    };
    const Place places[] = {
        {"the hint's key", 0, ""},         {"just after the hint", 0, "0"},
        {"the next key", 1, ""},           {"between the next two", 1, "0"},
        {"three on", 3, ""},               {"far after", 90, "0"},
        {"far after, equal", 150, ""},     {"just before the hint", -1, "0"},
        {"the key before", -1, ""},        {"three back", -3, "0"},
        {"far before", -90, "0"},          {"far before, equal", -150, ""},
        {"past the last", 100000, ""},     {"before the first", -100000, ""},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        OffRBTree *tree = OffRBTree_Create();
        std::multiset<std::string> model;
        std::vector<OffRBTreeNode *> nodes;
        std::vector<LentBlock> blocks(shape.how == kRun ? shape.keys : 0);
        std::vector<int> order;
        for (int j = 0; j < shape.keys; j++) {
            order.push_back(shape.how == kDescending ? shape.keys - 1 - j : j);
            if (shape.copiesEvery != 0 && j % shape.copiesEvery == 0) {
                order.push_back(j);
                order.push_back(j);
            }
        }
        if (shape.how == kShuffled) {
            std::shuffle(order.begin(), order.end(), std::mt19937(11));
        }
        OffRBTreeRun run = {};
        for (size_t i = 0; i < order.size(); i++) {
            std::string key = keyAt(order[i]);
            model.insert(key);
            if (shape.how == kRun) {
                snprintf(blocks[i].key, sizeof blocks[i].key, "%s", key.c_str());
                OffRBTree_RunAppend(tree, &run, &blocks[i].node, blocks[i].key, order[i]);
                nodes.push_back(&blocks[i].node);
            } else {
                nodes.push_back(OffRBTree_Insert(tree, key.c_str(), order[i]));
            }
        }
        OffRBTree_LinkRun(tree, &run);
        for (size_t i = 0; shape.eraseEvery != 0 && i < nodes.size(); i += shape.eraseEvery) {
            model.erase(model.find(OffRBTree_Key(tree, nodes[i])));
            OffRBTree_Remove(tree, nodes[i]);
        }
        ASSERT_TRUE(IsRedBlack(tree));
        for (OffRBTreeNode *hint = OffRBTree_First(tree); hint != NULL;
             hint = OffRBTree_Next(tree, hint)) {
            for (const Place &place : places) {
                std::string key = keyAt((int)hint->value + place.offset) + place.suffix;
                std::string where = std::string(place.name) + " from " + OffRBTree_Key(tree, hint);
                OffRBTreeNode *plain = OffRBTree_LowerBound(tree, key.c_str());
                auto expected = model.lower_bound(key);
                ASSERT_EQ(plain == NULL ? "<end>" : OffRBTree_Key(tree, plain),
                          expected == model.end() ? "<end>" : *expected)
                    << where;
                bool equal = expected != model.end() && *expected == key;
                EXPECT_EQ(OffRBTree_LowerBoundNear(tree, hint, key.c_str()), plain) << where;
                EXPECT_EQ(OffRBTree_FindNear(tree, hint, key.c_str()), equal ? plain : NULL)
                    << where;
                Bool found = !equal;
                EXPECT_EQ(OffRBTree_SeekNear(tree, hint, key.c_str(), &found), plain) << where;
                EXPECT_EQ(found, equal) << where;
                found = !equal;
                EXPECT_EQ(OffRBTree_SeekNearHint(tree, hint, key.c_str(), &found), plain)
                    << where;
                EXPECT_EQ(found, equal) << where;
            }
        }
        OffRBTree_Destroy(tree);
    }
    OffRBTree *empty = OffRBTree_Create();
    Bool found = TRUE;
    EXPECT_EQ(OffRBTree_LowerBoundNear(empty, NULL, "/v/00001/"), nullptr);
    EXPECT_EQ(OffRBTree_SeekNear(empty, NULL, "/v/00001/", &found), nullptr);
    EXPECT_FALSE(found);
    OffRBTree_Destroy(empty);
}

// Nodes lent in the caller's own memory keep their place and key, and leave the tree by a
// removal, a clear or its end without the tree freeing them (a sanitizer build sees a wrong
// free).
TEST(OffRBTree, LentBlocksAreNeverFreedByTheTree)
{
    OffRBTree *tree = OffRBTree_Create();
    struct Block {
        OffRBTreeNode node;
        char key[8];
    } blocks[6];
    const char *keys[] = {"d", "b", "f", "a", "c", "e"};
    for (int i = 0; i < 6; i++) {
        strcpy(blocks[i].key, keys[i]);
        OffRBTreeNode *position = OffRBTree_UpperBound(tree, keys[i]);
        ASSERT_EQ(&blocks[i].node, OffRBTree_InsertLentBlockBefore(tree, position, &blocks[i].node,
                                                                   blocks[i].key, (uintptr_t)i));
    }
    OffRBTree_Insert(tree, "bb", 9);  // a node of the tree's own beside them
    OffRBTree_Remove(tree, &blocks[0].node);
    std::string order;
    for (OffRBTreeNode *n = OffRBTree_First(tree); n != NULL; n = OffRBTree_Next(tree, n)) {
        order += OffRBTree_Key(tree, n);
    }
    EXPECT_EQ("abbbcef", order);
    EXPECT_TRUE(IsRedBlack(tree));
    OffRBTree_Clear(tree);
    EXPECT_EQ(0, OffRBTree_Count(tree));
    ASSERT_NE(nullptr, OffRBTree_InsertLentBlockBefore(tree, NULL, &blocks[1].node, blocks[1].key, 1));
    OffRBTree_Destroy(tree);
    EXPECT_STREQ("b", blocks[1].key);
}

TEST(OffRBTree, RemovingANodeWithTwoChildrenMovesNoOtherNode)
{
    OffRBTree *tree = OffRBTree_Create();
    std::vector<OffRBTreeNode *> nodes;
    for (const char *k : {"d", "b", "f", "a", "c", "e", "g"}) {
        nodes.push_back(OffRBTree_Insert(tree, k, (uintptr_t)k[0]));
    }
    OffRBTreeNode *d = nodes[0];
    ASSERT_NE(d->left, d->right) << "d has two children";
    OffRBTreeNode *successor = OffRBTree_Next(tree, d);
    OffRBTree_Remove(tree, d);
    EXPECT_STREQ(OffRBTree_Key(tree, successor), "e");
    EXPECT_EQ(successor->value, (uintptr_t)'e');
    for (size_t i = 1; i < nodes.size(); i++) {
        EXPECT_EQ(nodes[i]->value, (uintptr_t)OffRBTree_Key(tree, nodes[i])[0]);
    }
    EXPECT_TRUE(IsRedBlack(tree));
    OffRBTree_Destroy(tree);
}

// Against std::multimap, whose equal keys also keep insertion order: random inserts and
// removals keep the order, the colours and every remaining node where it was.
TEST(OffRBTree, MatchesAMultimapUnderRandomUse)
{
    OffRBTree *tree = OffRBTree_Create();
    std::multimap<std::string, uintptr_t> model;
    std::map<uintptr_t, OffRBTreeNode *> nodeOf;
    std::mt19937 rng(3);
    for (uintptr_t step = 1; step <= 3000; step++) {
        unsigned choice = rng() % 10;
        if (model.empty() || choice < 5) {
            std::string key = "k" + std::to_string(rng() % 200);
            nodeOf[step] = OffRBTree_Insert(tree, key.c_str(), step);
            model.emplace(key, step);
        } else if (choice == 5 && step % 2 == 0) {
            // Appended without a search, after the highest key.
            char key[16];
            snprintf(key, sizeof key, "m%05u", (unsigned)step);
            nodeOf[step] = OffRBTree_InsertBefore(tree, NULL, key, step);
            model.emplace(key, step);
        } else if (choice == 5) {
            // A node made in one block with its key, placed after its equals: freed as one by
            // a removal or the tree's end (a sanitizer build sees a wrong free or a leak).
            std::string key = "k" + std::to_string(rng() % 200);
            size_t size = sizeof(OffRBTreeNode) + key.size() + 1;
            auto *block = (OffRBTreeNode *)tree->pool.Malloc(&tree->pool, size);
            char *copy = (char *)(block + 1);
            memcpy(copy, key.c_str(), key.size() + 1);
            OffRBTreeNode *position = OffRBTree_UpperBound(tree, copy);
            nodeOf[step] = OffRBTree_InsertBlockBefore(tree, position, block, copy, step);
            EXPECT_EQ(copy, OffRBTree_Key(tree, nodeOf[step]));
            model.emplace(key, step);
        } else if (choice == 6) {
            // The search near a node, the last one among them, for the key just above it.
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            std::string above = it->first + "0";
            EXPECT_EQ(Val(OffRBTree_LowerBoundNear(tree, nodeOf[it->second], above.c_str())),
                      Val(OffRBTree_LowerBound(tree, above.c_str())))
                << step;
            OffRBTreeNode *last = nodeOf[model.rbegin()->second];
            EXPECT_EQ(nullptr, OffRBTree_LowerBoundNear(tree, last, "z")) << step;
        } else {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            OffRBTree_Remove(tree, nodeOf[it->second]);
            nodeOf.erase(it->second);
            model.erase(it);
        }
        OffRBTreeNode *highest = model.empty() ? nullptr : nodeOf.at(model.rbegin()->second);
        ASSERT_EQ(highest, OffRBTree_Last(tree)) << step;
        if (step % 100 == 0) {
            ASSERT_TRUE(IsRedBlack(tree)) << step;
        }
    }
    Entries expected(model.begin(), model.end());
    EXPECT_EQ(InOrder(tree), expected);
    EXPECT_EQ(Backwards(tree), Entries(expected.rbegin(), expected.rend()));
    EXPECT_EQ(OffRBTree_Count(tree), (int32)model.size());
    for (const auto &[value, node] : nodeOf) {
        EXPECT_EQ(node->value, value);
    }
    OffRBTree_Destroy(tree);
}

std::vector<uintptr_t> gFreed;

void RecordFree(uintptr_t value)
{
    gFreed.push_back(value);
}

OffContainer *gFreedBy;

void RecordFreeWithHandle(OffContainer *handle, uintptr_t value)
{
    gFreedBy = handle;
    gFreed.push_back(value);
}

TEST(OffRBTree, DestroyFreesEveryValueOnceInKeyOrder)
{
    gFreed.clear();
    OffRBTree *tree = OffRBTree_Create();
    EXPECT_EQ(OffRBTree_SetFreeFn(tree, RecordFree), nullptr);
    for (uintptr_t v : {3, 1, 4, 2}) {
        OffRBTree_Insert(tree, std::string(1, (char)('a' + v)).c_str(), v);
    }
    OffRBTree_Clear(tree);
    EXPECT_EQ(gFreed, (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(OffRBTree_Count(tree), 0);

    gFreed.clear();
    OffRBTree_Insert(tree, "z", 9);
    OffRBTree_Insert(tree, "y", 8);
    EXPECT_EQ(OffRBTree_SetFreeWithHandleFn(tree, RecordFreeWithHandle), nullptr);
    EXPECT_EQ(tree->freeValue, nullptr);
    OffRBTree_Destroy(tree);
    EXPECT_EQ(gFreed, (std::vector<uintptr_t>{8, 9}));
    EXPECT_EQ(gFreedBy, (OffContainer *)tree);
}

// Forgetting a tree of lent blocks leaves it empty and whole without touching a node or a
// value: the blocks may be gone already.
TEST(OffRBTree, ForgettingLentBlocksTouchesNone)
{
    gFreed.clear();
    OffRBTree *tree = OffRBTree_Create();
    OffRBTree_SetFreeFn(tree, RecordFree);
    struct Block {
        OffRBTreeNode node;
        char key[8];
    };
    for (int round = 0; round < 2; round++) {
        auto *blocks = new std::vector<Block>(5);
        const char *keys[] = {"c", "a", "e", "b", "d"};
        for (int i = 0; i < 5; i++) {
            Block &b = (*blocks)[i];
            strcpy(b.key, keys[i]);
            OffRBTreeNode *position = OffRBTree_UpperBound(tree, keys[i]);
            ASSERT_EQ(&b.node, OffRBTree_InsertLentBlockBefore(tree, position, &b.node, b.key,
                                                               (uintptr_t)i));
        }
        ASSERT_EQ(5, OffRBTree_Count(tree));
        delete blocks;  // a sanitizer build sees any later touch
        OffRBTree_ForgetLent(tree);
        EXPECT_EQ(0, OffRBTree_Count(tree));
        EXPECT_EQ(nullptr, OffRBTree_First(tree));
        EXPECT_EQ(nullptr, OffRBTree_Last(tree));
        EXPECT_EQ(nullptr, OffRBTree_Prev(tree, NULL));
        EXPECT_EQ(nullptr, OffRBTree_LowerBound(tree, "a"));
        EXPECT_TRUE(IsRedBlack(tree));
    }
    OffRBTree_Insert(tree, "x", 7);
    EXPECT_EQ(Entries({{"x", 7}}), InOrder(tree));
    OffRBTree_Destroy(tree);
    EXPECT_EQ(gFreed, (std::vector<uintptr_t>{7}));  // only the tree's own node's value
}

TEST(OffRBTree, RemoveRangeStopsBeforeItsEnd)
{
    OffRBTree *tree = OffRBTree_Create();
    for (const char *k : {"/a/", "/a/b/", "/a/b/c/", "/a/c/", "/b/"}) {
        OffRBTree_Insert(tree, k, 0);
    }
    OffRBTree_RemoveRange(tree, OffRBTree_Find(tree, "/a/b/"), OffRBTree_Find(tree, "/a/c/"));
    EXPECT_EQ(InOrder(tree), (Entries{{"/a/", 0}, {"/a/c/", 0}, {"/b/", 0}}));
    OffRBTree_RemoveRange(tree, OffRBTree_Find(tree, "/a/c/"), NULL);
    EXPECT_EQ(InOrder(tree), (Entries{{"/a/", 0}}));
    OffRBTree_Destroy(tree);
}

TEST(OffRBTree, OrdersArrayPathsAsText)
{
    OffRBTree *tree = OffRBTree_Create();
    for (const char *k : {"/vm/#2/", "/vm/#10/", "/vm/#a/"}) {
        OffRBTree_Insert(tree, k, 0);
    }
    EXPECT_EQ(InOrder(tree), (Entries{{"/vm/#10/", 0}, {"/vm/#2/", 0}, {"/vm/#a/", 0}}));
    OffRBTree_Destroy(tree);
}

// strcmp's order: bytes compare unsigned, so a high byte sorts after every low one, and a
// key sorts before the keys it begins.
TEST(OffRBTree, OrdersKeysAsStrcmpDoes)
{
    OffRBTree *tree = OffRBTree_Create();
    std::vector<std::string> keys = {"/a\x80", "/ab", "/a", "/", "/a\xff/", "/a\x7f", "/b", ""};
    for (const std::string &k : keys) {
        OffRBTree_Insert(tree, k.c_str(), 0);
    }
    std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    Entries expected;
    for (const std::string &k : keys) {
        expected.emplace_back(k, 0);
        EXPECT_NE(OffRBTree_Find(tree, k.c_str()), nullptr) << k;
    }
    EXPECT_EQ(InOrder(tree), expected);
    EXPECT_EQ(OffRBTree_Find(tree, "/a\x80x"), nullptr);
    OffRBTree_Destroy(tree);
}

// Keys that share long prefixes, as paths do: searches skip what the bounds on their way
// share with the key, and must land where a search from the first byte lands; a node
// inserted before the position the caller found is where an insert would have put it.
TEST(OffRBTree, SearchesAmongKeysWithSharedPrefixesMatchAMultiset)
{
    OffRBTree *tree = OffRBTree_Create();
    std::multiset<std::string, bool (*)(const std::string &, const std::string &)> model(
        [](const std::string &a, const std::string &b) {
            return strcmp(a.c_str(), b.c_str()) < 0;
        });
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '/', '\x80'};
    auto randomKey = [&] {
        std::string key = "/vm/#abc/snapshot/";
        for (size_t n = rng() % 7; n > 0; n--) {
            key += alphabet[rng() % 4];
        }
        return key;
    };
    for (int i = 0; i < 400; i++) {
        // Half inserted where a search of their own finds, half where the caller found.
        std::string key = randomKey();
        if (i % 2 == 0) {
            OffRBTree_Insert(tree, key.c_str(), 0);
        } else {
            OffRBTree_InsertBefore(tree, OffRBTree_UpperBound(tree, key.c_str()), key.c_str(), 0);
        }
        model.insert(key);
    }
    ASSERT_TRUE(IsRedBlack(tree));
    auto keyOf = [&](OffRBTreeNode *n) {
        return n == NULL ? std::string("<end>") : OffRBTree_Key(tree, n);
    };
    for (int i = 0; i < 400; i++) {
        std::string key = randomKey();
        auto lower = model.lower_bound(key);
        auto upper = model.upper_bound(key);
        EXPECT_EQ(keyOf(OffRBTree_LowerBound(tree, key.c_str())),
                  lower == model.end() ? "<end>" : *lower)
            << key;
        EXPECT_EQ(keyOf(OffRBTree_UpperBound(tree, key.c_str())),
                  upper == model.end() ? "<end>" : *upper)
            << key;
        EXPECT_EQ(OffRBTree_Find(tree, key.c_str()) != NULL, lower != upper) << key;
    }
    Entries expected;
    for (const std::string &k : model) {
        expected.emplace_back(k, 0);
    }
    EXPECT_EQ(InOrder(tree), expected);
    OffRBTree_Destroy(tree);
}

// Keys met in order, as a walk meets them, each inserted at the end or before the last one.
TEST(OffRBTree, InsertsBeforeAPositionKeepTheTreeBalanced)
{
    OffRBTree *tree = OffRBTree_Create();
    Entries expected;
    for (uintptr_t i = 0; i < 300; i++) {
        char key[16];
        snprintf(key, sizeof key, "/k/%05u/", (unsigned)(i * 2));
        OffRBTree_InsertBefore(tree, NULL, key, i);
        expected.emplace_back(key, i);
    }
    OffRBTreeNode *last = OffRBTree_Find(tree, "/k/00598/");
    OffRBTree_InsertBefore(tree, last, "/k/00597/", 1000);
    expected.insert(expected.end() - 1, {"/k/00597/", 1000});
    EXPECT_TRUE(IsRedBlack(tree));
    EXPECT_EQ(InOrder(tree), expected);
    EXPECT_EQ(OffRBTree_Count(tree), 301);
    EXPECT_EQ(OffRBTree_InsertBefore(tree, NULL, NULL, 0), nullptr);
    OffRBTree_Destroy(tree);
}

// Keys in the orders inserts come in, each placed before the first node above it in one tree
// of lent blocks and by the plain insert in another: both hold the same nodes in the same order,
// equal keys in insertion order, and the placed tree keeps its colours, links and last node.
TEST(OffRBTree, InsertsBeforeAPositionMatchThePlainInsert)
{
    struct Case {
        const char *name;
        std::string (*key)(std::mt19937 &rng, int i, std::string *run);
    };
    const Case cases[] = {
        {"random, with repeats",
         [](std::mt19937 &rng, int, std::string *) { return "/k/" + std::to_string(rng() % 400); }},
        {"ascending runs, each key after the one before",
         [](std::mt19937 &rng, int i, std::string *run) {
             if (run->empty() || rng() % 25 == 0) {
                 *run = "/r/" + std::to_string(rng() % 1000) + "/";
             }
             char tail[16];
             snprintf(tail, sizeof tail, "%05d", i);
             return *run + tail;
         }},
        {"ascending, each at the end",
         [](std::mt19937 &, int i, std::string *) {
             char key[16];
             snprintf(key, sizeof key, "/a/%05d", i);
             return std::string(key);
         }},
        {"descending, each at the front",
         [](std::mt19937 &, int i, std::string *) {
             char key[16];
             snprintf(key, sizeof key, "/d/%05d", 99999 - i);
             return std::string(key);
         }},
    };
    const int kKeys = 1500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OffRBTree *placed = OffRBTree_Create();
        OffRBTree *plain = OffRBTree_Create();
        std::vector<LentBlock> blocks(kKeys);
        std::mt19937 rng(11);
        std::string run;
        for (int i = 0; i < kKeys; i++) {
            std::string key = c.key(rng, i, &run);
            ASSERT_LT(key.size(), sizeof blocks[i].key);
            strcpy(blocks[i].key, key.c_str());
            OffRBTreeNode *position = OffRBTree_UpperBound(placed, key.c_str());
            ASSERT_EQ(&blocks[i].node,
                      OffRBTree_InsertLentBlockBefore(placed, position, &blocks[i].node,
                                                      blocks[i].key, (uintptr_t)i));
            OffRBTree_Insert(plain, key.c_str(), (uintptr_t)i);
            ASSERT_EQ(i + 1, OffRBTree_Count(placed));
            ASSERT_EQ(OffRBTree_Last(plain)->value, OffRBTree_Last(placed)->value) << i;
            if (i < 200 || i % 50 == 0) {
                ASSERT_TRUE(IsRedBlack(placed)) << i;
            }
        }
        EXPECT_TRUE(IsRedBlack(placed));
        EXPECT_EQ(InOrder(plain), InOrder(placed));
        EXPECT_EQ(Backwards(plain), Backwards(placed));
        OffRBTree_Destroy(placed);
        OffRBTree_Destroy(plain);
    }
}

// A run linked at once: into an empty tree as one balanced tree, or after the tree's keys; the
// tree then takes inserts and removals as any other. Each case checks the colours and parent
// links, the order both ways, the last node and a search from the root for every key.
TEST(OffRBTree, RunsLinkInOrderAndBalanced)
{
    struct Case {
        const char *name;
        int before;  // keys inserted first, all below the run's
        int run;
        int inserts;  // random keys inserted after the link
        int eraseEvery;  // then every n-th node of the run removed (0: none)
    };
    const Case cases[] = {
        {"empty run, empty tree", 0, 0, 0, 0},
        {"empty run after keys", 3, 0, 0, 0},
        {"one", 0, 1, 0, 0},
        {"two", 0, 2, 0, 0},
        {"three", 0, 3, 0, 0},
        {"a full tree of seven", 0, 7, 0, 0},
        {"eight", 0, 8, 0, 0},
        {"a long run", 0, 1000, 0, 0},
        {"a run after the tree's keys", 50, 100, 0, 0},
        {"a run then random inserts", 0, 500, 300, 0},
        {"erase inside a run", 0, 300, 0, 3},
        {"erase all of a run", 0, 64, 0, 1},
        {"a run after keys, inserts and erases", 20, 200, 100, 2},
        // Every OFF_RBTREE_RUN_BLOCK nodes become a subtree held by the node after them.
        {"one node short of a subtree", 0, OFF_RBTREE_RUN_BLOCK, 0, 0},
        {"a subtree and its holder", 0, OFF_RBTREE_RUN_BLOCK + 1, 0, 0},
        {"a subtree, its holder and one more", 0, OFF_RBTREE_RUN_BLOCK + 2, 0, 0},
        {"two subtrees and their holders", 0, 2 * (OFF_RBTREE_RUN_BLOCK + 1), 0, 0},
        {"many subtrees", 0, 23 * (OFF_RBTREE_RUN_BLOCK + 1) + 5, 0, 0},
        // Into an empty tree the loose nodes join the last holder as one subtree, shorter,
        // as tall as or taller than the subtrees before it.
        {"a subtree, its holder and a subtree but one", 0, 2 * OFF_RBTREE_RUN_BLOCK, 0, 0},
        {"a subtree, its holder and a subtree's worth", 0, 2 * OFF_RBTREE_RUN_BLOCK + 1, 0, 0},
        {"three subtrees and a subtree's worth", 0, 4 * OFF_RBTREE_RUN_BLOCK + 3, 0, 0},
        {"subtrees after the tree's keys", 30, 5 * (OFF_RBTREE_RUN_BLOCK + 1) + 7, 0, 0},
        // After two keys or more, the run's subtrees are joined to the tree, whichever is taller.
        {"one after one key", 1, 1, 0, 0},
        {"one after two keys", 2, 1, 0, 0},
        {"loose nodes after a much taller tree", 5000, 60, 0, 0},
        {"a subtree and its holder after a much taller tree", 5000, OFF_RBTREE_RUN_BLOCK + 1, 0,
         0},
        {"many subtrees after a much shorter tree", 2, 23 * (OFF_RBTREE_RUN_BLOCK + 1) + 5, 0, 0},
        {"subtrees and no loose nodes after keys", 40, 3 * (OFF_RBTREE_RUN_BLOCK + 1), 200, 3},
        {"subtrees, then inserts and erases", 0, 7 * (OFF_RBTREE_RUN_BLOCK + 1), 300, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OffRBTree *tree = OffRBTree_Create();
        std::multimap<std::string, uintptr_t> expected;
        for (int i = 0; i < c.before; i++) {
            char key[16];
            snprintf(key, sizeof key, "/a/%05d/", i * 7 % c.before);
            OffRBTree_Insert(tree, key, 1);
            expected.emplace(key, 1);
        }
        std::vector<LentBlock> blocks(c.run);
        OffRBTreeRun run = {};
        for (int i = 0; i < c.run; i++) {
            snprintf(blocks[i].key, sizeof blocks[i].key, "/r/%05d/", i);
            OffRBTree_RunAppend(tree, &run, &blocks[i].node, blocks[i].key, 100 + i);
            expected.emplace(blocks[i].key, 100 + i);
        }
        EXPECT_EQ(c.before, OffRBTree_Count(tree)) << "a run is no part of the tree until linked";
        OffRBTree_LinkRun(tree, &run);
        EXPECT_EQ(c.before + c.run, OffRBTree_Count(tree));
        EXPECT_EQ(0, run.loose);
        EXPECT_EQ(nullptr, run.first);
        EXPECT_EQ(nullptr, run.holders);
        std::mt19937 random(7);
        for (int i = 0; i < c.inserts; i++) {
            char key[16];
            snprintf(key, sizeof key, "/%c/%05u/", "ars"[random() % 3], (unsigned)(random() % 2000));
            OffRBTree_Insert(tree, key, 2);
            expected.emplace(key, 2);
        }
        for (int i = 0; c.eraseEvery > 0 && i < c.run; i += c.eraseEvery) {
            OffRBTree_Remove(tree, &blocks[i].node);
            auto range = expected.equal_range(blocks[i].key);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == (uintptr_t)(100 + i)) {
                    expected.erase(it);
                    break;
                }
            }
        }
        Entries inOrder(expected.begin(), expected.end());
        Entries backwards(inOrder.rbegin(), inOrder.rend());
        EXPECT_TRUE(IsRedBlack(tree));
        EXPECT_EQ(InOrder(tree), inOrder);
        EXPECT_EQ(Backwards(tree), backwards);
        EXPECT_EQ(OffRBTree_Count(tree), (int32)inOrder.size());
        OffRBTreeNode *highest = OffRBTree_Last(tree);
        ASSERT_EQ(inOrder.empty(), highest == nullptr);
        EXPECT_TRUE(inOrder.empty() || inOrder.back().first == OffRBTree_Key(tree, highest));
        for (const auto &[key, value] : inOrder) {
            OffRBTreeNode *found = OffRBTree_Find(tree, key.c_str());
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(OffRBTree_Key(tree, found), key);
        }
        OffRBTree_Destroy(tree);
    }
}

// A run linked into the gap below a node of a tree, against the same keys inserted one by one
// into a twin: both hold the same keys and values in the same order both ways, the linked tree
// keeps its colours, parent links, count and last node, finds every key from the root, and
// takes inserts and removals after as any other, those of the nodes around the gap among them.
TEST(OffRBTree, RunsLinkedIntoAGapMatchInsertsOneByOne)
{
    struct Case {
        const char *name;
        int keys;  // in the tree before the link
        int gap;   // the index of the node the run goes before: -1 the last, -2 a random one
        int run;
    };
    const int kHeld = OFF_RBTREE_RUN_BLOCK + 1;
    const Case cases[] = {
        {"an empty run", 50, 20, 0},
        {"one node, placed alone", 50, 20, 1},
        {"a short run", 50, 20, 5},
        {"loose nodes", 50, 20, 40},
        {"before the first of one", 1, 0, 30},
        {"before the first of two", 2, 0, 30},
        {"before the last of two", 2, 1, 30},
        {"before the first of many", 900, 0, 60},
        {"before the last of many", 900, -1, 60},
        {"before the one after the first", 900, 1, 60},
        {"before the last but one", 900, 898, 60},
        {"a run much longer than the tree", 3, 1, 9 * kHeld + 17},
        {"subtrees and their holders", 700, 350, 3 * kHeld},
        {"subtrees, holders and loose nodes", 700, 351, 3 * kHeld + 40},
        {"one node short of a subtree", 700, 100, OFF_RBTREE_RUN_BLOCK},
        {"a subtree and its holder before the last", 700, -1, kHeld},
        {"a short run into a large tree", 5000, 2500, 9},
        {"a long run into a large tree", 5000, 4321, 2 * kHeld + 3},
    };
    std::mt19937 rng(17);
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int i = 0; i < 150; i++) {
        int keys = 1 + (int)(rng() % (i % 3 == 0 ? 3000 : 60));
        int run = (int)(rng() % (i % 4 == 0 ? 4 * kHeld : 40));
        all.push_back({"random", keys, -2, run});
    }
    for (size_t ci = 0; ci < all.size(); ci++) {
        const Case &c = all[ci];
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(ci));
        OffRBTree *linked = OffRBTree_Create();
        OffRBTree *plain = OffRBTree_Create();
        std::multimap<std::string, uintptr_t> model;
        std::vector<std::string> keys;
        // Keys come in a random order, some removed again, so that the trees differ in shape.
        std::vector<int> order(c.keys + c.keys / 4);
        for (size_t k = 0; k < order.size(); k++) {
            order[k] = (int)k;
        }
        std::shuffle(order.begin(), order.end(), rng);
        for (int k : order) {
            char key[16];
            snprintf(key, sizeof key, "/t/%05d/", k);
            OffRBTree_Insert(linked, key, 1);
            OffRBTree_Insert(plain, key, 1);
        }
        for (size_t k = c.keys; k < order.size(); k++) {
            char key[16];
            snprintf(key, sizeof key, "/t/%05d/", order[k]);
            OffRBTree_Remove(linked, OffRBTree_Find(linked, key));
            OffRBTree_Remove(plain, OffRBTree_Find(plain, key));
        }
        for (OffRBTreeNode *n = OffRBTree_First(linked); n != NULL; n = OffRBTree_Next(linked, n)) {
            keys.push_back(OffRBTree_Key(linked, n));
            model.emplace(keys.back(), 1);
        }
        ASSERT_EQ((int)keys.size(), c.keys);
        int gap = c.gap == -1 ? c.keys - 1 : c.gap == -2 ? (int)(rng() % c.keys) : c.gap;
        OffRBTreeNode *before = OffRBTree_Find(linked, keys[gap].c_str());
        std::string below = gap == 0 ? "/s/" : keys[gap - 1];
        std::vector<LentBlock> blocks(c.run);
        OffRBTreeRun run = {};
        for (int i = 0; i < c.run; i++) {
            snprintf(blocks[i].key, sizeof blocks[i].key, "%sx%05d", below.c_str(), i);
            ASSERT_LT(strcmp(blocks[i].key, keys[gap].c_str()), 0);
            OffRBTree_RunAppend(linked, &run, &blocks[i].node, blocks[i].key, 100 + i);
            OffRBTree_Insert(plain, blocks[i].key, 100 + i);
            model.emplace(blocks[i].key, 100 + i);
        }
        OffRBTree_LinkRunBefore(linked, &run, before);
        EXPECT_EQ(0, run.nodes);
        EXPECT_EQ(nullptr, run.first);
        EXPECT_EQ(nullptr, run.holders);
        ASSERT_TRUE(IsRedBlack(linked));
        ASSERT_EQ(OffRBTree_Count(linked), (int32)model.size());
        EXPECT_EQ(InOrder(linked), InOrder(plain));
        EXPECT_EQ(Backwards(linked), Backwards(plain));
        EXPECT_STREQ(OffRBTree_Key(linked, OffRBTree_Last(linked)), keys.back().c_str());
        for (const auto &[key, value] : model) {
            OffRBTreeNode *found = OffRBTree_Find(linked, key.c_str());
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->value, value) << key;
        }
        EXPECT_EQ(before, OffRBTree_Find(linked, keys[gap].c_str())) << "no node moves";
        // Then random use, which starts at the gap: its two nodes and the run's ends go first.
        std::vector<std::string> gone = {keys[gap]};
        if (gap > 0) {
            gone.push_back(keys[gap - 1]);
        }
        if (c.run > 0) {
            gone.push_back(blocks[0].key);
        }
        if (c.run > 1) {
            gone.push_back(blocks[c.run - 1].key);
        }
        for (int step = 0; step < 300; step++) {
            std::string key;
            if (step < (int)gone.size()) {
                key = gone[step];
            } else if (rng() % 2 == 0) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                key = it->first;
            } else {
                key = "/t/" + std::to_string(rng() % 99999);
                OffRBTree_Insert(linked, key.c_str(), 2);
                OffRBTree_Insert(plain, key.c_str(), 2);
                model.emplace(key, 2);
                continue;
            }
            OffRBTree_Remove(linked, OffRBTree_Find(linked, key.c_str()));
            OffRBTree_Remove(plain, OffRBTree_Find(plain, key.c_str()));
            model.erase(model.find(key));
            if (model.empty()) {
                break;
            }
        }
        ASSERT_TRUE(IsRedBlack(linked));
        EXPECT_EQ(InOrder(linked), InOrder(plain));
        EXPECT_EQ(Backwards(linked), Backwards(plain));
        EXPECT_EQ(OffRBTree_Count(linked), (int32)model.size());
        OffRBTreeNode *highest = OffRBTree_Last(linked);
        ASSERT_EQ(model.empty(), highest == nullptr);
        EXPECT_TRUE(model.empty() || model.rbegin()->first == OffRBTree_Key(linked, highest));
        OffRBTree_Destroy(linked);
        OffRBTree_Destroy(plain);
    }
}

// Runs linked one after another into gaps of one tree first built from a run, as successive
// commits link theirs into a store first loaded at once, against the same keys inserted one by
// one into a twin; some nodes are removed between the links, those around the last gap among
// them. After each link both trees hold the same nodes in the same order both ways, and the
// linked one keeps its colours, parent links, count and last node, and steps between the gap's
// nodes and the run's ends.
TEST(OffRBTree, RunsLinkedIntoGapsOneAfterAnotherMatchInsertsOneByOne)
{
    struct Case {
        const char *name;
        int built;  // nodes of the first run, linked into the empty tree
    };
    const Case cases[] = {
        {"from an empty tree", 0},
        {"from one node", 1},
        {"from two nodes", 2},
        {"from a subtree and its holder", OFF_RBTREE_RUN_BLOCK + 1},
        {"from many subtrees and loose nodes", 17 * (OFF_RBTREE_RUN_BLOCK + 1) + 40},
    };
    // Lengths at the edges of the node-by-node placing and of a run's subtrees.
    const int kEdges[] = {1, 7, 8, 9, OFF_RBTREE_RUN_BLOCK - 1, OFF_RBTREE_RUN_BLOCK,
                          OFF_RBTREE_RUN_BLOCK + 1, OFF_RBTREE_RUN_BLOCK + 2,
                          2 * OFF_RBTREE_RUN_BLOCK + 1, 2 * OFF_RBTREE_RUN_BLOCK + 2};
    const unsigned long long kSpan = 1000000000000000000ull;
    auto keyOf = [](char *key, unsigned long long k) { snprintf(key, 24, "/%019llu", k); };
    auto numberOf = [](const OffRBTree *tree, const OffRBTreeNode *n) {
        return strtoull(OffRBTree_Key(tree, n) + 1, NULL, 10);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(29);
        OffRBTree *linked = OffRBTree_Create();
        OffRBTree *plain = OffRBTree_Create();
        std::deque<LentBlock> blocks;  // where nodes stay put
        uintptr_t value = 0;
        OffRBTreeRun run = {};
        for (int i = 0; i < c.built; i++) {
            blocks.emplace_back();
            keyOf(blocks.back().key, (unsigned long long)(i + 1) * (kSpan / (c.built + 1)));
            OffRBTree_RunAppend(linked, &run, &blocks.back().node, blocks.back().key, ++value);
            OffRBTree_Insert(plain, blocks.back().key, value);
        }
        OffRBTree_LinkRun(linked, &run);
        for (int link = 0; link < 120; link++) {
            SCOPED_TRACE("link " + std::to_string(link));
            // The gap: below the first node, the last or a random one, or above every node.
            int32 count = OffRBTree_Count(linked);
            int pick = (int)(rng() % 6);
            OffRBTreeNode *before = count == 0 || pick == 0 ? NULL
                                    : pick == 1             ? OffRBTree_First(linked)
                                    : pick == 2             ? OffRBTree_Last(linked)
                                                            : OffRBTree_First(linked);
            for (int steps = pick > 2 && count > 0 ? (int)(rng() % count) : 0; steps > 0; steps--) {
                before = OffRBTree_Next(linked, before);
            }
            OffRBTreeNode *below =
                before == NULL ? OffRBTree_Last(linked) : OffRBTree_Prev(linked, before);
            unsigned long long low = below == NULL ? 0 : numberOf(linked, below);
            unsigned long long high = before == NULL ? kSpan : numberOf(linked, before);
            int length = rng() % 2 == 0 ? kEdges[rng() % std::size(kEdges)] : (int)(rng() % 40);
            if (high - low <= (unsigned long long)length) {
                continue;
            }
            unsigned long long step = (high - low) / (length + 1);
            size_t firstBlock = blocks.size();
            for (int i = 0; i < length; i++) {
                blocks.emplace_back();
                keyOf(blocks.back().key, low + step * (i + 1));
                OffRBTree_RunAppend(linked, &run, &blocks.back().node, blocks.back().key, ++value);
                OffRBTree_Insert(plain, blocks.back().key, value);
            }
            OffRBTree_LinkRunBefore(linked, &run, before);
            ASSERT_EQ(0, run.nodes);
            ASSERT_TRUE(IsRedBlack(linked));
            ASSERT_EQ(count + length, OffRBTree_Count(linked));
            ASSERT_EQ(InOrder(plain), InOrder(linked));
            ASSERT_EQ(Backwards(plain), Backwards(linked));
            OffRBTreeNode *first = length == 0 ? before : &blocks[firstBlock].node;
            OffRBTreeNode *last = length == 0 ? below : &blocks.back().node;
            ASSERT_EQ(below == NULL ? OffRBTree_First(linked) : OffRBTree_Next(linked, below),
                      first);
            ASSERT_EQ(before == NULL ? OffRBTree_Last(linked) : OffRBTree_Prev(linked, before),
                      last);
            if (length > 0) {
                ASSERT_EQ(OffRBTree_Prev(linked, first), below);
                ASSERT_EQ(OffRBTree_Next(linked, last), before);
            }
            // Now and then the gap's nodes and a few others go.
            if (link % 5 == 4) {
                std::vector<std::string> gone;
                for (OffRBTreeNode *n : {below, before}) {
                    if (n != NULL) {
                        gone.push_back(OffRBTree_Key(linked, n));
                    }
                }
                for (int i = 0; i < 4 && OffRBTree_Count(linked) > 0; i++) {
                    OffRBTreeNode *n = OffRBTree_First(linked);
                    for (int k = (int)(rng() % OffRBTree_Count(linked)); k > 0; k--) {
                        n = OffRBTree_Next(linked, n);
                    }
                    gone.push_back(OffRBTree_Key(linked, n));
                }
                for (const std::string &key : gone) {
                    OffRBTreeNode *n = OffRBTree_Find(linked, key.c_str());
                    if (n != NULL) {
                        OffRBTree_Remove(linked, n);
                        OffRBTree_Remove(plain, OffRBTree_Find(plain, key.c_str()));
                    }
                }
                ASSERT_TRUE(IsRedBlack(linked));
                ASSERT_EQ(InOrder(plain), InOrder(linked));
                ASSERT_EQ(OffRBTree_Count(plain), OffRBTree_Count(linked));
            }
        }
        OffRBTree_Destroy(linked);
        OffRBTree_Destroy(plain);
    }
}

TEST(OffRBTree, CallerSuppliedNodeIsNeverFreed)
{
    OffRBTree *tree = OffRBTree_Create();
    OffRBTreeNode own;
    EXPECT_EQ(OffRBTree_InsertNode(tree, "mine", &own), &own);
    OffRBTree_Insert(tree, "other", 5);
    EXPECT_EQ(own.value, (uintptr_t)&own);
    EXPECT_EQ(own.owned, 0);
    EXPECT_EQ(OffRBTree_Find(tree, "mine"), &own);
    OffRBTree_Remove(tree, &own);  // ASan reports a free of the stack node
    EXPECT_EQ(OffRBTree_Count(tree), 1);
    OffRBTree_Destroy(tree);
}

TEST(OffRBTree, BadInputAndFailedAllocationsLeaveTheTreeUnchanged)
{
    OffRBTree *tree = OffRBTree_Create();
    EXPECT_EQ(OffRBTree_Insert(tree, NULL, 1), nullptr);
    EXPECT_EQ(OffRBTree_Find(tree, NULL), nullptr);
    EXPECT_EQ(OffRBTree_Insert(NULL, "a", 1), nullptr);
    EXPECT_EQ(OffRBTree_Count(tree), 0);
    OffRBTree_Destroy(tree);

    // The handle, then the header with the sentinel.
    for (int allowed = 0; allowed < 2; allowed++) {
        MemPool pool = FailingPool::Make(allowed);
        EXPECT_EQ(OffRBTree_CreateWithPool(&pool), nullptr) << allowed;  // LSan: nothing leaks
    }
    MemPool pool = FailingPool::Make(100);
    tree = OffRBTree_CreateWithPool(&pool);
    OffRBTree_Insert(tree, "a", 1);
    for (int allowed = 0; allowed < 2; allowed++) {
        FailingPool::allocationsLeft = allowed;
        EXPECT_EQ(OffRBTree_Insert(tree, "b", 2), nullptr) << allowed;
        EXPECT_EQ(InOrder(tree), (Entries{{"a", 1}}));
    }
    OffRBTree_Destroy(tree);
}

TEST(OffRBTreeInt, OrdersKeysNumerically)
{
    OffRBTreeInt *tree = OffRBTreeInt_Create();
    // Far-apart keys must still order numerically, not by their wrapped difference.
    for (int32 k : {3, INT32_MAX, 1, -1, INT32_MIN, 0, 2}) {
        OffRBTreeInt_Insert(tree, k, (uintptr_t)k);
    }
    std::vector<int32> keys;
    for (OffRBTreeIntNode *n = OffRBTreeInt_First(tree); n; n = OffRBTreeInt_Next(tree, n)) {
        keys.push_back(OffRBTreeInt_Key(tree, n));
    }
    EXPECT_EQ(keys, (std::vector<int32>{INT32_MIN, -1, 0, 1, 2, 3, INT32_MAX}));
    for (int32 k : keys) {
        OffRBTreeIntNode *n = OffRBTreeInt_Find(tree, k);
        ASSERT_NE(n, nullptr) << k;
        EXPECT_EQ(n->value, (uintptr_t)k);
    }
    EXPECT_EQ(OffRBTreeInt_Find(tree, 4), nullptr);
    EXPECT_EQ(OffRBTreeInt_LowerBound(tree, 4)->key, INT32_MAX);
    EXPECT_EQ(OffRBTreeInt_UpperBound(tree, -1)->key, 0);
    EXPECT_TRUE(IsRedBlack<OffRBTreeIntNode>(tree));
    OffRBTreeInt_Destroy(tree);
}

TEST(OffRBTreePrefix, DirectoryKeysCoverThePathsBelowThem)
{
    OffRBTreePrefix *tree = OffRBTreePrefix_Create();
    OffRBTreePrefix_Insert(tree, "/a/", 1);
    OffRBTreePrefix_Insert(tree, "/b/", 2);
    struct {
        const char *path;
        const char *found;
    } cases[] = {
        {"/a/x/y", "1"},  {"/a/", "1"}, {"/b/#1/", "2"}, {"/a", "none"},
        {"/ab/", "none"}, {"/", "1"},   {"/c/", "none"}, {"", "none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Val(OffRBTreePrefix_Find(tree, c.path)), c.found) << c.path;
    }
    OffRBTreePrefix_Destroy(tree);
}

TEST(OffRBTreePrefix, HighBytesOrderBeforeLowOnes)
{
    OffRBTreePrefix *tree = OffRBTreePrefix_Create();
    for (const char *k : {"/ab", "/a", "/a\x80"}) {
        OffRBTreePrefix_Insert(tree, k, 0);
    }
    std::vector<std::string> keys;
    for (OffRBTreeNode *n = OffRBTreePrefix_First(tree); n; n = OffRBTreePrefix_Next(tree, n)) {
        keys.push_back(OffRBTreePrefix_Key(tree, n));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"/a\x80", "/a", "/ab"}));
    OffRBTreePrefix_Destroy(tree);
}

// Links are offsets from the pool's base: a copy of the whole block, attached at another
// address, is the same tree.
TEST(OffRBTree, SurvivesRelocationOfItsBlock)
{
    const size_t kSize = 1 << 16;
    InBlockPool original(kSize);
    ASSERT_TRUE(original.ok());
    OffRBTree *tree = OffRBTree_CreateWithPool(&original.pool);
    for (int i = 0; i < 200; i++) {
        OffRBTree_Insert(tree, ("key" + std::to_string(i * 7 % 200)).c_str(), i);
    }
    MemOffset headerOffset = MemPool_PtrToOffset(original.pool.heap, tree->header);
    Entries before = InOrder(tree);

    InBlockPool moved(kSize);
    memcpy(moved.base(), original.base(), kSize);
    OffRBTree_Destroy(tree);  // the original block no longer holds the tree
    memset(original.base(), 0, kSize);

    MemPool attached;
    ASSERT_TRUE(MemPool_InitHeap(&attached, moved.base(), 0, NULL));
    OffRBTree view{};
    view.pool = attached;
    view.header = MemPool_OffsetToPtr(attached.heap, headerOffset);
    EXPECT_EQ(InOrder(&view), before);
    EXPECT_TRUE(IsRedBlack(&view));
    EXPECT_EQ(OffRBTree_Find(&view, "key13")->value, 59u);
    OffRBTree_Insert(&view, "key13", 1000);
    OffRBTree_Remove(&view, OffRBTree_Find(&view, "key0"));
    EXPECT_EQ(OffRBTree_Count(&view), 200);
    OffRBTree_Destroy(&view);
}

// Blocks of NewBlock, inserted one by one and in runs, go back to the free list of their size
// when their nodes leave (and are taken again for that size), or to the pool for a size the
// tree does not keep; the tree's chunks go back with it.
TEST(OffRBTree, KeptBlocksAreTakenAgainForTheirSizeAndGoWithTheTree)
{
    const struct {
        size_t size;
        bool kept;
    } cases[] = {
        {sizeof(OffRBTreeNode) + 5, true},  // the least that holds a key of the test
        {4 * OFF_RBTREE_BLOCK_STEP + 1, true},
        {OFF_RBTREE_BLOCK_STEP * OFF_RBTREE_BLOCK_STEPS, true},
        {OFF_RBTREE_BLOCK_STEP * OFF_RBTREE_BLOCK_STEPS + 1, false},
    };
    const int kNodes = 400;  // more than a chunk's worth of each size
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        MemPool pool = CountingPool::Make();
        OffRBTree *tree = OffRBTree_CreateWithPool(&pool);
        ASSERT_TRUE(OffRBTree_KeepBlocks(tree));
        auto make = [&](int i) {
            OffRBTreeNode *block = OffRBTree_NewBlock(tree, c.size);
            // The key fills the block: four digits, then filling.
            char *key = (char *)(block + 1);
            size_t room = c.size - sizeof(OffRBTreeNode);
            std::string text = std::to_string(10000 + i).substr(1) + std::string(room - 5, 'x');
            memcpy(key, text.c_str(), room);
            return std::make_pair(block, (const char *)key);
        };
        // The upper half in one run into the empty tree, the lower half one by one before it.
        OffRBTreeRun run = {};
        for (int i = kNodes / 2; i < kNodes; i++) {
            auto [block, key] = make(i);
            OffRBTree_RunAppendNewBlock(tree, &run, block, key, (uintptr_t)i);
        }
        OffRBTree_LinkRun(tree, &run);
        for (int i = kNodes / 2 - 1; i >= 0; i--) {
            auto [block, key] = make(i);
            ASSERT_EQ(block, OffRBTree_InsertNewBlockBefore(tree, OffRBTree_First(tree), block,
                                                            key, (uintptr_t)i));
        }
        ASSERT_EQ(kNodes, OffRBTree_Count(tree));
        EXPECT_TRUE(IsRedBlack(tree));
        Entries entries = InOrder(tree);
        for (int i = 0; i < kNodes; i++) {
            ASSERT_EQ((uintptr_t)i, entries[i].second);
        }
        // Every third node goes; as many new blocks of the size are the blocks they left.
        std::set<OffRBTreeNode *> left;
        for (int i = 0; i < kNodes; i += 3) {
            std::string key = std::to_string(10000 + i).substr(1);
            OffRBTreeNode *n = OffRBTree_LowerBound(tree, key.c_str());
            left.insert(n);
            OffRBTree_Remove(tree, n);
        }
        long live = CountingPool::live;
        std::set<OffRBTreeNode *> taken;
        for (size_t i = 0; i < left.size(); i++) {
            taken.insert(OffRBTree_NewBlock(tree, c.size));
        }
        if (c.kept) {
            EXPECT_EQ(left, taken);
            EXPECT_EQ(live, CountingPool::live);
        } else {
            EXPECT_EQ(live + (long)left.size(), CountingPool::live);
        }
        for (OffRBTreeNode *block : taken) {
            OffRBTree_FreeBlock(tree, block);
        }
        EXPECT_TRUE(IsRedBlack(tree));
        OffRBTree_Destroy(tree);
        EXPECT_EQ(0, CountingPool::live);
    }
    // A chunk the pool cannot give is no block.
    MemPool failing = FailingPool::Make(3);  // the handle, header with nil, kept blocks' record
    OffRBTree *tree = OffRBTree_CreateWithPool(&failing);
    ASSERT_TRUE(OffRBTree_KeepBlocks(tree));
    EXPECT_EQ(nullptr, OffRBTree_NewBlock(tree, 64));
    OffRBTree_Destroy(tree);
}

// The sizes at either end of those a tree keeps: one below a node's is no block, a node's and
// the largest step's are kept blocks of their steps, and one past that comes from the pool.
TEST(OffRBTree, NewBlockKeepsTheSizesFromANodesToTheLargestStep)
{
    const size_t kLargest = OFF_RBTREE_BLOCK_STEP * OFF_RBTREE_BLOCK_STEPS;
    const struct {
        size_t size;
        bool made;
        uint8 steps;  // 0: the pool's own
    } cases[] = {
        {0, false, 0},
        {sizeof(OffRBTreeNode) - 1, false, 0},
        {sizeof(OffRBTreeNode), true, (sizeof(OffRBTreeNode) + OFF_RBTREE_BLOCK_STEP - 1) /
                                          OFF_RBTREE_BLOCK_STEP},
        {kLargest - OFF_RBTREE_BLOCK_STEP + 1, true, OFF_RBTREE_BLOCK_STEPS},
        {kLargest, true, OFF_RBTREE_BLOCK_STEPS},
        {kLargest + 1, true, 0},
    };
    MemPool pool = CountingPool::Make();
    OffRBTree *tree = OffRBTree_CreateWithPool(&pool);
    ASSERT_TRUE(OffRBTree_KeepBlocks(tree));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        OffRBTreeNode *block = OffRBTree_NewBlock(tree, c.size);
        ASSERT_EQ(c.made, block != nullptr);
        if (block != nullptr) {
            EXPECT_EQ(c.steps, block->steps);
            OffRBTree_FreeBlock(tree, block);
        }
    }
    OffRBTree_Destroy(tree);
    EXPECT_EQ(0, CountingPool::live);
}

}  // namespace
