/*
 * Tests a singly linked list of key and value nodes whose links are pool offsets, with 0 as the
 * end. The fixture builds lists in an in-block pool and swaps that pool's Free for one that
 * records the node before releasing it. Tests can thus name exactly which node a removal freed,
 * besides comparing the remaining items and the new head. Separate counting and failing pools
 * cover the release of whole lists and failed allocation.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "offKeyList.h"
#include "testPools.h"

namespace {

// Builds lists in an in-block pool, so that every link is a real offset from a nonzero base,
// and records the nodes the list hands back to Free.
class OffKeyListTest : public testing::Test {
protected:
    OffKeyListTest() : block_(1 << 14)
    {
        // The pool is copied so that replacing Free leaves the original function table intact;
        // both copies refer to the same heap.
        pool_ = block_.pool;
        pool_.Free = RecordFree;
        // The record is static and outlives a fixture object, so each test starts by emptying it.
        freed().clear();
        inner() = block_.pool;
    }

    // Nodes with the given (key, value) pairs, linked in order; returns the head offset.
    MemOffset Build(const std::vector<std::pair<MemOffset, MemOffset>> &items)
    {
        MemOffset head = 0;
        // Going from the back means the successor's offset is known when a node is linked, and the
        // last node made is the head. An empty input gives 0.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            OffKeyListNode *node = OffKeyList_NewNode(&pool_, it->first, it->second);
            EXPECT_NE(node, nullptr);
            node->next = head;
            head = MemPool_PtrToOffset(pool_.heap, node);
        }
        return head;
    }

    // Reads the list back in link order as (key, value) pairs; offset 0 gives an empty result.
    std::vector<std::pair<MemOffset, MemOffset>> Items(MemOffset head)
    {
        std::vector<std::pair<MemOffset, MemOffset>> items;
        for (MemOffset off = head; off != 0;) {
            OffKeyListNode *node = (OffKeyListNode *)MemPool_OffsetToPtr(pool_.heap, off);
            items.emplace_back(node->key, node->value);
            off = node->next;
        }
        return items;
    }

    // The index may be at most the list's length; the length itself gives the 0 that ends the
    // list.
    MemOffset OffsetAt(MemOffset head, size_t index)
    {
        MemOffset off = head;
        for (size_t i = 0; i < index; i++) {
            off = ((OffKeyListNode *)MemPool_OffsetToPtr(pool_.heap, off))->next;
        }
        return off;
    }

    // Pool hooks are plain function pointers without room for a fixture, so their state is kept in
    // statics. Being local to functions, these need no definition outside the class.
    static std::vector<void *> &freed()
    {
        static std::vector<void *> nodes;
        return nodes;
    }
    // Holds the unmodified hooks, so that RecordFree can reach the real Free instead of calling
    // itself.
    static MemPool &inner()
    {
        static MemPool pool;
        return pool;
    }
    static void RecordFree(MemPool *pool, void *ptr)
    {
        // Only the address is kept, for comparison; the node is released right after.
        freed().push_back(ptr);
        inner().Free(pool, ptr);
    }

    InBlockPool block_;
    MemPool pool_;
};

TEST_F(OffKeyListTest, NewNodeIsUnlinkedAndFailedMallocGivesNull)
{
    OffKeyListNode *node = OffKeyList_NewNode(&pool_, 7, 9);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key, 7u);
    EXPECT_EQ(node->value, 9u);
    EXPECT_EQ(node->next, 0u);
    OffKeyList_FreeAll(&pool_, MemPool_PtrToOffset(pool_.heap, node));
    EXPECT_EQ(freed().size(), 1u);

    // With no allocations allowed, the very first Malloc fails.
    MemPool failing = FailingPool::Make(0);
    EXPECT_EQ(OffKeyList_NewNode(&failing, 7, 9), nullptr);
}

TEST_F(OffKeyListTest, FreeAllReleasesEveryNodeOnce)
{
    // The live count rises with allocations and falls with frees, so 0 at the end rules out both a
    // leaked node and one freed twice.
    MemPool counting = CountingPool::Make();
    MemOffset head = 0;
    for (MemOffset key = 1; key <= 5; key++) {
        OffKeyListNode *node = OffKeyList_NewNode(&counting, key, 0);
        // Prepending makes the keys run from 5 down to 1.
        node->next = head;
        head = MemPool_PtrToOffset(counting.heap, node);
    }
    EXPECT_EQ(CountingPool::live, 5);
    OffKeyList_FreeAll(&counting, head);
    EXPECT_EQ(CountingPool::live, 0);
    // Offset 0 is the empty list, and freeing it must do nothing.
    OffKeyList_FreeAll(&counting, 0);
    EXPECT_EQ(CountingPool::live, 0);
}

struct RemoveCase {
    const char *name;
    std::vector<std::pair<MemOffset, MemOffset>> list;
    MemOffset key;
    bool removed;
    // Indexes stand in for offsets, which are not known until the list is built. Removing the head
    // of three nodes gives 1, and removing a later node gives 0.
    int newHeadIndex;  // index in the old list of the new head; -1 the empty list
    int freedIndex;    // index of the freed node; -1 none
    std::vector<std::pair<MemOffset, MemOffset>> after;
};

TEST_F(OffKeyListTest, RemoveCases)
{
    const std::vector<RemoveCase> cases = {
        {"empty list", {}, 5, false, -1, -1, {}},
        {"single match", {{5, 50}}, 5, true, -1, 0, {}},
        {"match at head", {{5, 50}, {6, 60}, {7, 70}}, 5, true, 1, 0, {{6, 60}, {7, 70}}},
        {"later match", {{5, 50}, {6, 60}, {7, 70}}, 6, true, 0, 1, {{5, 50}, {7, 70}}},
        {"match at tail", {{5, 50}, {6, 60}, {7, 70}}, 7, true, 0, 2, {{5, 50}, {6, 60}}},
        {"absent key", {{5, 50}, {6, 60}}, 9, false, 0, -1, {{5, 50}, {6, 60}}},
        {"duplicate keys", {{5, 50}, {6, 60}, {6, 61}}, 6, true, 0, 1, {{5, 50}, {6, 61}}},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        freed().clear();
        MemOffset head = Build(c.list);
        std::vector<MemOffset> offsets;
        // Offsets are noted before the removal, while all nodes can still be reached from the old
        // head.
        for (size_t i = 0; i < c.list.size(); i++) {
            offsets.push_back(OffsetAt(head, i));
        }
        // No node has this offset, so the comparison also proves that the new head is written when
        // nothing is removed.
        MemOffset newHead = 12345;
        EXPECT_EQ(OffKeyList_Remove(&pool_, head, c.key, &newHead), c.removed);
        EXPECT_EQ(newHead, c.newHeadIndex < 0 ? 0 : offsets[c.newHeadIndex]);
        if (c.freedIndex < 0) {
            EXPECT_TRUE(freed().empty());
        } else {
            // Exactly one free, even with duplicates: of two nodes with key 6 the first goes and
            // (6, 61) stays.
            ASSERT_EQ(freed().size(), 1u);
            EXPECT_EQ(freed()[0], MemPool_OffsetToPtr(pool_.heap, offsets[c.freedIndex]));
        }
        EXPECT_EQ(Items(newHead), c.after);
        OffKeyList_FreeAll(&pool_, newHead);
    }
}

TEST_F(OffKeyListTest, KeyZeroRemovesNothingAndLeavesOutArgument)
{
    // The list does hold a node with key 0, so the refusal comes from the key itself and not from
    // a failed search.
    MemOffset head = Build({{0, 1}, {3, 4}});
    MemOffset newHead = 12345;
    EXPECT_FALSE(OffKeyList_Remove(&pool_, head, 0, &newHead));
    // Unlike an absent key, key 0 leaves the caller's variable as it was.
    EXPECT_EQ(newHead, 12345u);
    EXPECT_TRUE(freed().empty());
    EXPECT_EQ(Items(head).size(), 2u);
    OffKeyList_FreeAll(&pool_, head);
}

}  // namespace
