#include <gtest/gtest.h>

#include <string>

#include "dudoTestSupport.h"
#include "dudoUpdate.h"
#include "testPools.h"

namespace {

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override { mp = CountingPool::Make(); }
    void TearDown() override { EXPECT_EQ(0, CountingPool::live); }

    DudoRet Queue(DudoCallbackReg *reg, DudoAction action, const char *path, const char *value,
                  uint64 version)
    {
        DudoUpdateRecord *change =
            DudoUpdateRecordAlloc(&mp, action, path, value, version, 0, NULL);
        DudoRet ret = DudoCallbackQueueUpdate(&mp, reg, change);
        DudoUpdateRecordFree(&mp, change);
        return ret;
    }
    OffRBTree *Pending(DudoCallbackReg *reg)
    {
        return (OffRBTree *)MemPool_OffsetToPtr(mp.heap, reg->pendingTree);
    }
    DudoPendingUpdate *PendingAt(OffRBTreeNode *node)
    {
        return (DudoPendingUpdate *)MemPool_OffsetToPtr(mp.heap, node->value);
    }

    MemPool mp;
};

TEST_F(UpdateTest, TheLatestChangeOfAPathReplacesEveryEarlierOne)
{
    DudoCallbackReg *reg = DudoCallbackRegAlloc(&mp, NULL, DUDO_CB_LIST, FALSE);
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/", "a", 1));
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/", "b", 2));
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_UNSET, "/a/", NULL, 3));
    EXPECT_TRUE(reg->pending);
    ASSERT_EQ(1, OffRBTree_Count(Pending(reg)));
    DudoPendingUpdate *last = PendingAt(OffRBTree_First(Pending(reg)));
    EXPECT_EQ(DUDO_ACTION_UNSET, last->record.info.action);
    EXPECT_EQ(3u, last->record.version);
    EXPECT_EQ(0u, last->record.valueOffset);
    EXPECT_STREQ("/a/", DudoUpdatePath(&mp, &last->record));
    DudoCallbackRegFree(&mp, reg);
}

TEST_F(UpdateTest, ChangesOfTwoPathsWaitInPathOrder)
{
    DudoCallbackReg *reg = DudoCallbackRegAlloc(&mp, NULL, DUDO_CB_LIST, FALSE);
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/b/", "2", 1));
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/", "1", 1));
    OffRBTree *tree = Pending(reg);
    ASSERT_EQ(2, OffRBTree_Count(tree));
    OffRBTreeNode *first = OffRBTree_First(tree);
    EXPECT_STREQ("/a/", OffRBTree_Key(tree, first));
    EXPECT_STREQ("1", DudoUpdateValue(&mp, &PendingAt(first)->record));
    EXPECT_STREQ("/b/", OffRBTree_Key(tree, OffRBTree_Next(tree, first)));
    DudoCallbackRegFree(&mp, reg);
}

// A delivered change's block is kept for the next change of the registration when it can hold
// it; a longer value than the spare holds gets a new block, which is kept in its stead.
TEST_F(UpdateTest, ADeliveredChangesBlockServesTheNextChangeThatFitsIt)
{
    struct Case {
        const char *value;
        bool reused;
        const char *replacedBy;  // a later change of the path before the delivery, or NULL
    };
    const std::string longer(200, 'x');
    const Case cases[] = {
        {"1", false, NULL},             // the first block
        {"2", true, NULL},              // the spare
        {longer.c_str(), false, NULL},  // too long for it
        {"3", true, NULL},              // the longer block stayed
        {NULL, true, NULL},             // an unset
        {"4", true, "55"},  // the spare kept then, and freed with the registration, owns no value
    };
    DudoCallbackReg *reg = DudoCallbackRegAlloc(&mp, NULL, DUDO_CB_LIST, FALSE);
    ASSERT_NE(nullptr, reg);
    DudoPendingUpdate *spare = NULL;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == NULL ? "(unset)" : c.value);
        ASSERT_EQ(DUDO_S_OK, Queue(reg, c.value == NULL ? DUDO_ACTION_UNSET : DUDO_ACTION_SET,
                                   "/a/b/", c.value, 1));
        if (c.replacedBy != NULL) {
            ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/b/", c.replacedBy, 2));
        }
        const char *value = c.replacedBy != NULL ? c.replacedBy : c.value;
        OffRBTreeNode *node = OffRBTree_First(Pending(reg));
        ASSERT_NE(nullptr, node);
        DudoPendingUpdate *pending = PendingAt(node);
        EXPECT_EQ(c.reused, pending == spare);
        if (c.reused) {
            EXPECT_EQ(0u, reg->spare);
        }
        EXPECT_STREQ("/a/b/", DudoUpdatePath(&mp, &pending->record));
        if (value == NULL) {
            EXPECT_EQ(nullptr, DudoUpdateValue(&mp, &pending->record));
        } else {
            EXPECT_STREQ(value, DudoUpdateValue(&mp, &pending->record));
        }
        OffRBTree_Remove(Pending(reg), node);
        DudoCallbackRelease(&mp, reg, pending);
        spare = (DudoPendingUpdate *)MemPool_OffsetToPtr(mp.heap, reg->spare);
        EXPECT_NE(nullptr, spare);
    }
    // The registration frees its spare and the changes still queued, one with its value
    // replaced; they are too long for the spare, which stays.
    const std::string longest(400, 'y');
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/c/", longest.c_str(), 1));
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/c/", "22", 2));
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/d/", longest.c_str(), 1));
    EXPECT_NE(0u, reg->spare);
    DudoCallbackRegFree(&mp, reg);
}

TEST_F(UpdateTest, WithoutAListOnlyThePendingMarkIsSet)
{
    DudoCallbackReg *reg = DudoCallbackRegAlloc(&mp, NULL, DUDO_CB_SUBTREE, FALSE);
    EXPECT_EQ(0u, reg->pendingTree);
    ASSERT_EQ(DUDO_S_OK, Queue(reg, DUDO_ACTION_SET, "/a/", "x", 1));
    EXPECT_TRUE(reg->pending);
    DudoCallbackRegFree(&mp, reg);

    DudoCallbackReg *completion = DudoCallbackRegAlloc(&mp, NULL, 0, TRUE);
    EXPECT_EQ((uint32)DUDO_CB_LIST, completion->flags);
    EXPECT_NE(0u, completion->pendingTree);
    DudoCallbackRegFree(&mp, completion);
}

TEST_F(UpdateTest, UpdateRecordsCopyTheirStringsAndKeepNoValueAsNone)
{
    DudoUpdateRecord *r =
        DudoUpdateRecordAlloc(&mp, DUDO_ACTION_UNSET, "/a/", NULL, 7, -20, (void *)5);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0u, r->valueOffset);
    EXPECT_EQ(nullptr, r->info.value);
    EXPECT_STREQ("/a/", r->info.path);
    EXPECT_EQ(r->info.path, DudoUpdatePath(&mp, r));
    EXPECT_EQ(7u, r->version);
    EXPECT_EQ(-20, r->status);
    DudoUpdateRecordFree(&mp, r);
    DudoUpdateRecordFree(&mp, NULL);
    DudoCallbackRegFree(&mp, NULL);
}

TEST(UpdateMemoryTest, NoMemoryLeavesNothingBehind)
{
    for (int budget = 0; budget < 3; budget++) {
        MemPool mp = FailingPool::Make(budget);
        // A record and its strings are one block.
        DudoUpdateRecord *r = DudoUpdateRecordAlloc(&mp, DUDO_ACTION_SET, "/a/", "v", 1, 0, NULL);
        if (budget < 1) {
            EXPECT_EQ(nullptr, r);
        } else {
            ASSERT_NE(nullptr, r);
            EXPECT_STREQ("/a/", r->info.path);
            EXPECT_STREQ("v", r->info.value);
        }
        DudoUpdateRecordFree(&mp, r);
        mp = FailingPool::Make(budget);
        DudoPendingUpdate *p =
            DudoPendingUpdateAlloc(&mp, DUDO_ACTION_SET, "/a/", "v", 1, 0, NULL);
        if (budget < 1) {
            EXPECT_EQ(nullptr, p);
        }
        DudoPendingUpdateFree(&mp, p);
    }
}

}  // namespace
