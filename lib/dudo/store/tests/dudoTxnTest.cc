#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dudoCnx.h"
#include "dudoTestSupport.h"
#include "testPolicy.h"
#include "testPoll.h"

namespace {

class TxnTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/a/", "/a/#/", "/a/##/", "/m/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        for (const char *p : {"/a/x/", "/a/#/v/", "/b/", "/m/in/", "/ro/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR, NULL, 7));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/count/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(other);
        DudoTest::TearDown();
    }

    // A list of SET records with the versions the store expects, as a peer would send it.
    DudoUpdateRecord *List(std::vector<std::pair<const char *, DudoAction>> changes)
    {
        DudoUpdateRecord *head = NULL;
        DudoUpdateRecord *tail = NULL;
        for (const auto &[path, action] : changes) {
            DudoTuple *tuple = Tuple(path);
            DudoUpdateRecord *r = DudoUpdateRecordAlloc(
                &db->mp, action, path, "v", tuple == NULL ? 1 : tuple->version + 1, 0, NULL);
            DudoUpdateLink(&db->mp, tail, r);
            head = head == NULL ? r : head;
            tail = r;
        }
        return head;
    }
    // The store holds exactly the expected nodes with their values, besides the unset nodes
    // it keeps, and all of them in key order.
    void ExpectStored(const std::map<std::string, std::string> &expected)
    {
        std::vector<std::string> keys;
        for (const auto &[path, value] : expected) {
            keys.push_back(path);
            EXPECT_EQ(value, Get(path.c_str())) << path;
        }
        std::vector<std::string> stored = TreeKeys(DudoDbTuples(db));
        EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [&](const std::string &k) {
                                        const DudoTuple *t = DudoDbFindTuple(db, k.c_str());
                                        return expected.count(k) == 0 && t != NULL && !t->isSet;
                                    }),
                     stored.end());
        EXPECT_EQ(keys, stored);
    }
    void FreeList(DudoUpdateRecord *list)
    {
        while (list != NULL) {
            DudoUpdateRecord *next = DudoUpdateNext(&db->mp, list);
            DudoUpdateRecordFree(&db->mp, list);
            list = next;
        }
    }

    DudoCtxH other = NULL;
    TestPolicy policy;  // outlives the database it is installed in
};

TEST_F(TxnTest, TransactionsDoNotNestAndEndOnlyWhenOpen)
{
    EXPECT_EQ(DUDO_E_NOT_IN_TRANSACTION, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_EndTransaction(ctx, FALSE));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(DUDO_E_IN_TRANSACTION, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(0, Dudo_NotInTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ(1, Dudo_NotInTransaction(ctx));
    EXPECT_EQ(nullptr, Tuple("/b/"));
}

// A transaction's entries, and the values they hold, last until it ends, however many and
// however long, and the next transaction starts afresh; a context freed in the middle of one
// leaves nothing behind (a sanitizer build sees a leak or a wrong free).
TEST_F(TxnTest, ManyEntriesAndLongValuesLastUntilTheTransactionEnds)
{
    const std::string longValue(40000, 'v');
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (int i = 1; i <= 600; i++) {
            std::string path = "/a/#" + std::to_string(i) + "/v";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), i == 300 ? longValue.c_str() : "x"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "short"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", longValue.c_str()));  // no longer in its room
        EXPECT_EQ(longValue, Get("/a/#300/v"));
        EXPECT_EQ("x", Get("/a/#1/v"));
        EXPECT_EQ("x", Get("/a/#600/v"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, round == 0));
    }
    EXPECT_EQ(longValue, Get("/b"));
    EXPECT_EQ(longValue, Get("/a/#300/v"));
    EXPECT_EQ(1u, Tuple("/a/#600/v/")->version);  // the second round was dropped

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
    for (int i = 1; i <= 600; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, ("/a/#" + std::to_string(i) + "/v").c_str(), "y"));
    }
    Dudo_FreeCtx(other);
    other = NULL;
    EXPECT_EQ("x", Get("/a/#1/v"));
}

// The paths of the context's open transaction, each as often as it has an entry.
std::vector<std::string> EntryPaths(DudoCtxH ctx)
{
    return TreeKeys(DudoCtxTxnTree(ctx));
}

// After a subtree's unset has put many entries into a transaction at once, each path still
// has one entry, found again by every later read and write: the entries the unset made, new
// ones made one by one (more than twice as many as the unset made), and those of a tree read
// in between; the next transaction of the context starts with none of them.
TEST_F(TxnTest, EveryEntryIsFoundAgainAfterASubtreeUnsetFilledTheTransaction)
{
    const int kStored = 60, kAll = 400;
    auto element = [](int i, const char *leaf) { return "/a/#" + std::to_string(i) + "/" + leaf; };
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/w/", DUDO_TYPE_STR));
    for (int i = 1; i <= kStored; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element(i, "v").c_str(), "x"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element(i, "w").c_str(), "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/in", "stored"));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
    size_t unsetEntries = EntryPaths(ctx).size();
    ASSERT_GE(unsetEntries, 3u * kStored);
    for (int i = 1; i <= kAll; i++) {
        EXPECT_EQ("<unset>", Get(element(i, "v").c_str()));  // unset, or never set
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, element(i, "v").c_str(), ("y" + std::to_string(i)).c_str()));
        if (i == kStored) {
            // A tree read joins the transaction while its later entries are found as above.
            ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, "/m/"));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/in", "changed"));
        }
    }
    for (int i = 1; i <= kAll; i++) {
        EXPECT_EQ("y" + std::to_string(i), Get(element(i, "v").c_str())) << i;
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element(i, "v").c_str(), "z"));
    }
    EXPECT_EQ("<unset>", Get(element(1, "w").c_str()));
    EXPECT_EQ("changed", Get("/m/in"));
    std::vector<std::string> paths = EntryPaths(ctx);
    EXPECT_EQ(paths.end(), std::adjacent_find(paths.begin(), paths.end()));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));

    EXPECT_EQ(2u, Tuple((element(1, "v") + "/").c_str())->version);  // stored, then one commit
    EXPECT_EQ(1u, Tuple((element(kAll, "v") + "/").c_str())->version);
    EXPECT_EQ("z", Get(element(kAll, "v").c_str()));
    EXPECT_EQ("<unset>", Get(element(1, "w").c_str()));
    EXPECT_EQ("changed", Get("/m/in"));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("z", Get(element(1, "v").c_str()));
    EXPECT_EQ(std::vector<std::string>{element(1, "v") + "/"}, EntryPaths(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// A subtree's unset makes the same entries, in key order and each found again by a read,
// whether the transaction holds nothing yet, an entry inside the subtree, or one after it.
TEST_F(TxnTest, ASubtreeUnsetMakesTheSameEntriesWhateverTheTransactionHeldBefore)
{
    for (int i = 1; i <= 40; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, ("/a/#" + std::to_string(i) + "/v").c_str(), "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "x"));
    std::vector<std::string> alone;
    for (const char *before : {(const char *)NULL, "/a/#5/v", "/b", "/m/in"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        if (before != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, before, "y"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
        std::vector<std::string> paths = EntryPaths(ctx);
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
        for (const std::string &path : paths) {
            Dudo_IsUnset(ctx, path.c_str());  // a read that found no entry would make one
        }
        EXPECT_EQ(paths, EntryPaths(ctx));
        if (before != NULL && before[1] != 'a') {
            paths.erase(std::find(paths.begin(), paths.end(), std::string(before) + "/"));
        }
        if (alone.empty()) {
            alone = paths;
            EXPECT_LE(81u, alone.size());  // "/a/x/", each element and its value
        }
        EXPECT_EQ(alone, paths) << (before == NULL ? "" : before);
        EXPECT_EQ("<unset>", Get("/a/#5/v"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    }
}

// A context's transactions that each unset a subtree first and write it again, as reloads of
// one configuration do, find only their own entries: the next one's unset meets a store that
// grew, its entries lie elsewhere, and none of the last one's answers for a path, whether that
// one committed or was abandoned.
TEST_F(TxnTest, EachOfAContextsSubtreeReloadsFindsOnlyItsOwnEntries)
{
    auto element = [](int i) { return "/a/#" + std::to_string(i) + "/v"; };
    int stored = 40;
    for (int i = 1; i <= stored; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element(i).c_str(), "x"));
    }
    const struct {
        bool commit;
        int grow;  // elements the round writes beyond those stored
    } rounds[] = {{true, 5}, {false, 9}, {true, 3}, {true, 0}};
    std::string last;  // the value prefix of the last committed round
    for (size_t r = 0; r < std::size(rounds); r++) {
        const std::string mark = "r" + std::to_string(r) + "-";
        const int all = stored + rounds[r].grow;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
        for (int i = 1; i <= all; i++) {
            EXPECT_EQ("<unset>", Get(element(i).c_str())) << r << " " << i;
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element(i).c_str(), (mark + std::to_string(i)).c_str()));
        }
        for (int i = all; i >= 1; i--) {
            EXPECT_EQ(mark + std::to_string(i), Get(element(i).c_str())) << r << " " << i;
        }
        std::vector<std::string> paths = EntryPaths(ctx);
        EXPECT_EQ(paths.end(), std::adjacent_find(paths.begin(), paths.end())) << r;
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, rounds[r].commit));
        if (rounds[r].commit) {
            stored = all;
            last = mark;
        }
        for (int i = 1; i <= stored; i++) {
            EXPECT_EQ(last + std::to_string(i), Get(element(i).c_str())) << r << " " << i;
        }
        EXPECT_EQ(NULL, Tuple((element(stored + 1) + "/").c_str())) << r;
    }
    EXPECT_EQ(4u, Tuple((element(1) + "/").c_str())->version);  // stored, then three commits
}

// The stored nodes below path: each one's path, whether it is set, its version and value.
std::vector<std::string> StoredBelow(DudoDbH db, const char *path)
{
    std::vector<std::string> stored;
    OffRBTree *tuples = DudoDbTuples(db);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, path);
         n != NULL && strncmp(OffRBTree_Key(tuples, n), path, strlen(path)) == 0;
         n = OffRBTree_Next(tuples, n)) {
        const DudoTuple *tuple = DudoTupleOf(db, n);
        const char *value = DudoTupleValue(db, tuple);
        stored.push_back(std::string(OffRBTree_Key(tuples, n)) +
                         (tuple->isSet ? " set " : " unset ") + std::to_string(tuple->version) +
                         " " + (value == NULL ? "-" : value));
    }
    return stored;
}

// A commit of elements unset and written again in one transaction, as a reload of a subtree
// makes it, keeps of each element only what the writes after its unset make: a node written
// again holds its write with its next version; the other nodes below it are gone, those only
// unset, those unset before and those of an element unset without any write below it; the
// same with elements inside elements, and whether the nodes were read in the transaction
// first (their reads leave the nodes outside the elements unset).
TEST_F(TxnTest, ElementsUnsetAndWrittenAgainInOneCommitKeepOnlyWhatTheWritesMake)
{
    for (const char *p : {"/a/#/l/", "/a/#/l/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/l/#/k/", DUDO_TYPE_STR));
    const char *kLong = "longer than the room the value it replaces had";
    const std::vector<std::string> written = {
        "/a/#1/l/#1/k/ set 2 new",
        std::string("/a/#1/v/ set 2 ") + kLong,
        "/a/#4/l/#1/k/ set 1 new",
        "/a/#4/v/ set 1 new",
    };
    for (bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "read first" : "not read");
        for (const char *p : {"/a/#1/v", "/a/#1/l/#1/k", "/a/#1/l/#2/k", "/a/#2/v", "/a/#2/l/#1/k",
                              "/a/#3/v", "/a/#3/l/#1/k", "/a/#1/l/#3/k"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/l/#3/k"));  // unset before the transaction
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        if (readFirst) {
            ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, "/a/"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
        for (const char *p : {"/a/#4/l/#1/k", "/a/#1/l/#1/k", "/a/#4/v"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "new"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", kLong));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#3/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ(written, StoredBelow(db, "/a/#"));
        EXPECT_EQ(kLong, Get("/a/#1/v"));
        EXPECT_EQ("<unset>", Get("/a/#1/l/#2/k"));
        EXPECT_EQ("<unset>", Get("/a/#1/l/#3/k"));
        EXPECT_EQ("<unset>", Get("/a/#2/v"));
        for (const char *element : {"/a/#1/", "/a/#4/"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element));
        }
        ASSERT_EQ(std::vector<std::string>{}, StoredBelow(db, "/a/#"));
    }
}

// The nodes a commit's element unsets doom and none of its writes take are dropped, whatever
// the commit writes beside them: stored nodes outside the elements, before them in path order
// and after them, and elements written again whole.
TEST_F(TxnTest, TheDoomedNodesNoWriteTakesAreDroppedWhateverElseTheCommitWrites)
{
    for (const char *p : {"/a/#1/v", "/a/#2/v", "/a/#3/v", "/a/x", "/b", "/m/in"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const char *element : {"/a/#1/", "/a/#2/", "/a/#3/"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element));
    }
    for (const char *p : {"/a/#1/v", "/a/#3/v", "/a/x", "/b", "/m/in"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "y"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    const std::vector<std::string> left = {"/a/#1/v/ set 2 y", "/a/#3/v/ set 2 y"};
    EXPECT_EQ(left, StoredBelow(db, "/a/#"));
    EXPECT_EQ("<unset>", Get("/a/#2/v"));
    for (const char *p : {"/a/x", "/b", "/m/in"}) {
        EXPECT_EQ("y", Get(p)) << p;
    }
}

// A subtree's unset takes the stored nodes its walk meets, and leaves those it never meets:
// a key whose element sorts before the template's first ("#!" before "#0"), or one whose last
// component has no "/", is left as it is; one below an element goes with the element.
TEST_F(TxnTest, ASubtreeUnsetLeavesTheStoredKeysItsWalkNeverMeets)
{
    struct Case {
        const char *odd;  // stored beside "/a/#1/v" and "/a/x"
        bool met;         // the unset takes it
    };
    const Case cases[] = {
        {"/a/#!/v/", false},
        {"/a/#1/#!/", true},
        {"/a/odd", false},
        {"/a/#2/v/", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.odd);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "x"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "x"));
        DudoDbLock(db);
        ASSERT_EQ(DUDO_S_OK, DudoDbSetTuple(db, DUDO_ACTION_SET, c.odd, 1, "odd"));
        DudoDbUnlock(db);
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ("<unset>", Get("/a/#1/v"));
        EXPECT_EQ("<unset>", Get("/a/x"));
        DudoTuple *odd = Tuple(c.odd);
        if (c.met) {
            EXPECT_TRUE(odd == NULL || !odd->isSet);
        } else {
            ASSERT_NE(nullptr, odd);
            EXPECT_TRUE(odd->isSet);
            EXPECT_STREQ("odd", DudoTupleValue(db, odd));
        }
        DudoDbLock(db);
        DudoDbDeleteSubtree(db, "/a/");
        DudoDbUnlock(db);
    }
}

TEST_F(TxnTest, AReadOnlyTransactionCommitsWithoutChecks)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("1", Get("/a/x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/x", "2"));
    EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
}

TEST_F(TxnTest, AReadThatWentStaleRefusesTheWholeCommit)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("1", Get("/a/x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/x", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "written"));
    LogCapture log;
    EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_TRUE(log.contains(
        "[Dudo_Get] Stale data for path: /a/x/ (current value '2' -> new value '1') [2->2]\n"));
    EXPECT_EQ(nullptr, Tuple("/b/"));
    EXPECT_EQ(1, Dudo_NotInTransaction(ctx));
}

// A node the writer found that went with every other stored node: the empty store the commit
// then finds is not searched, and the write is stale all the same.
TEST_F(TxnTest, AWriteWhoseNodeWentWithTheWholeStoreIsStale)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "old"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "new"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/"));
    ASSERT_EQ(0, OffRBTree_Count(DudoDbTuples(db)));
    LogCapture log;
    EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_TRUE(log.contains("[Dudo_Set] Stale data for path: /a/#1/v/ (current value is unset "
                             "-> new value 'new') [0->2]\n"));
    EXPECT_EQ(0, OffRBTree_Count(DudoDbTuples(db)));
}

TEST_F(TxnTest, OnlyOneOfTwoTransactionsCreatingANodeCommits)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "first"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/b", "second"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    LogCapture log;
    EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(other, TRUE));
    EXPECT_TRUE(
        log.contains("[Dudo_Set] Stale data for path: /b/ (current value 'first' -> new "
                     "value 'second') [1->1]\n"));
    EXPECT_EQ("first", Get("/b"));
    EXPECT_EQ(1u, Tuple("/b/")->version);
}

TEST_F(TxnTest, AStaleCommitLogsNoPasswordValue)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/password/", DUDO_TYPE_STR, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/password", "first-s3cret"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/m/password", "second-s3cret"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    LogCapture log;
    EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(other, TRUE));
    EXPECT_TRUE(
        log.contains("[Dudo_Set] Stale data for path: /m/password/ (current value '<redacted>' "
                     "-> new value '<redacted>') [1->1]\n"));
    EXPECT_FALSE(log.contains("s3cret"));
}

// An answer's data given as a password is redacted like a password node's value: by the
// flag in the same list, or by the stored flag.
TEST_F(TxnTest, AStaleCommitLogsNoAnswerGivenAsAPassword)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/", DUDO_TYPE_NONE, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/in/", DUDO_TYPE_NONE, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/in/data/", DUDO_TYPE_STR, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/in/password/", DUDO_TYPE_BOOL, "0", 7));
    for (bool flagInList : {true, false}) {
        if (!flagInList) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/q/in/password", "1"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/q/in/data", "first-s3cret"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/q/in/data", "second-s3cret"));
        if (flagInList) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/q/in/password", "1"));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/q/in/password", "1"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        LogCapture log;
        EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(other, TRUE));
        EXPECT_TRUE(log.contains("Stale data for path: /q/in/")) << flagInList;
        EXPECT_FALSE(log.contains("s3cret")) << flagInList;
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/q/in"));
    }
}

// Whether the commit shares the transaction's strings or copies them, its list is the same.
TEST_F(TxnTest, AnUpdateListComesInItsFixedOrder)
{
    policy.setCommitCheck(true);
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        for (const char *p : {"/a/x", "/a/#5/v", "/b"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "old"));
        }
        policy.lists.clear();
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "new"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#5/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_LocalArrayUnset(ctx, "/a/##c1_2/", TRUE));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "changed"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/in", "set"));
        ASSERT_EQ(DUDO_S_OK, async ? Dudo_EndTransactionAsync(ctx, TRUE, NULL)
                                   : Dudo_EndTransaction(ctx, TRUE));
        ASSERT_EQ(1u, policy.lists.size());
        EXPECT_EQ((std::vector<std::string>{"2 /a/#5/v/", "2 /a/x/", "2 /a/#5/", "1 /b/",
                                            "1 /m/in/", "2 /a/##c1_2/"}),
                  policy.lists[0]);
        EXPECT_EQ(nullptr, Tuple("/a/#5/v/"));
        EXPECT_FALSE(Tuple("/a/x/")->isSet);
        EXPECT_EQ("new", Get("/b"));
    }
}

// A commit's new nodes go between the one added last and the node after it when they fall
// there, and are searched for otherwise: whatever order the writes come in, beside stored
// nodes or not, the transaction holds one entry a path in key order, and the commit stores
// one node a path in key order, with the last value.
TEST_F(TxnTest, NewPathsInAnyOrderKeepBothTreesInKeyOrder)
{
    // Stored before: the commit's new nodes go into the gaps between them and after them.
    for (const char *p : {"/a/#2/v", "/a/#6/v", "/b"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "stored"));
    }
    const std::vector<std::pair<const char *, const char *>> writes = {
        {"/a/#5/v", "5"},  {"/a/#3/v", "3"},   {"/a/#4/v", "4"},   {"/a/#5/v", "5b"},
        {"/a/#7/v", "7"},  {"/a/#8/v", "8"},   {"/a/#8/v", "8b"},  {"/a/#1/v", "1"},
        {"/a/#6/v", "6"},  {"/a/#65/v", "65"}, {"/a/#4/v", "4b"},  {"/a/x", "x"},
        {"/a/#9/v", "9"},  {"/a/#10/v", "10"}, {"/a/#11/v", "11"}, {"/a/#91/v", "91"},
    };
    std::map<std::string, std::string> expected = {{"/a/#2/v/", "stored"}, {"/b/", "stored"}};
    auto sortedOnce = [](const std::vector<std::string> &keys) {
        return std::is_sorted(keys.begin(), keys.end()) &&
               std::adjacent_find(keys.begin(), keys.end()) == keys.end();
    };
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const auto &[path, value] : writes) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path, value)) << path;
        expected[std::string(path) + "/"] = value;
        std::vector<std::string> entries = EntryPaths(ctx);
        ASSERT_TRUE(sortedOnce(entries)) << "after " << path;
        EXPECT_EQ(value, Get(path));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    std::vector<std::string> stored = TreeKeys(DudoDbTuples(db));
    EXPECT_TRUE(sortedOnce(stored));
    for (const auto &[path, value] : expected) {
        ASSERT_NE(nullptr, Tuple(path.c_str())) << path;
        EXPECT_EQ(value, Get(path.c_str())) << path;
    }
    // A second transaction's first new path goes where the search puts it, not into a gap
    // the first one left.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#0/v", "0"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#99/v", "99"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_TRUE(sortedOnce(TreeKeys(DudoDbTuples(db))));
    EXPECT_EQ("0", Get("/a/#0/v"));
    EXPECT_EQ("99", Get("/a/#99/v"));
}

// A commit's new nodes in one gap of the stored ones, above every one or below one, are made as
// its list comes and linked into the store at once; the nodes it writes among them, and the
// commits after it, find the store as one node at a time would have left it.
TEST_F(TxnTest, NewNodesAboveOrBetweenTheStoredOnesLandWhereSetsOneByOneWould)
{
    static const char kRead[] = "<read>";
    struct Write {
        std::string path;
        const char *value;  // NULL: unset; kRead: a read
    };
    auto elements = [](int from, int to) {
        std::vector<Write> writes;
        for (int i = from; i < to; i++) {
            writes.push_back({"/a/#" + std::to_string(i) + "/v", "e"});
        }
        return writes;
    };
    struct Case {
        const char *name;
        std::vector<const char *> stored;
        std::vector<Write> writes;  // one transaction
    };
    const Case cases[] = {
        {"into an empty store",
         {},
         {{"/a/#1/v", "1"}, {"/a/#2/v", "2"}, {"/a/x", "x"}, {"/b", "b"}}},
        {"above stored nodes", {"/a/#1/v"}, {{"/a/#2/v", "2"}, {"/a/x", "x"}, {"/b", "b"}}},
        {"a stored node and a gap between new ones",
         {"/a/#1/v", "/a/#5/v"},
         {{"/a/#3/v", "3"}, {"/a/#5/v", "5"}, {"/a/#6/v", "6"}, {"/a/x", "x"}, {"/b", "b"}}},
        {"an element unset and written again before new ones",
         {"/a/#1/v", "/a/#2/v"},
         {{"/a/#2/", NULL}, {"/a/#2/v", "2"}, {"/a/#3/v", "3"}, {"/b", "b"}}},
        {"a node unset among new ones", {"/a/#1/v"}, {{"/a/#1/v", NULL}, {"/a/#2/v", "2"}}},
        {"more than a run's subtree", {"/a/#0/v"}, elements(1, 300)},
        {"below a stored node",
         {"/a/#1/v", "/m/in"},
         {{"/a/#2/v", "2"}, {"/a/x", "x"}, {"/b", "b"}}},
        {"below a stored node, one stored among them",
         {"/a/#1/v", "/a/#5/v", "/m/in"},
         {{"/a/#3/v", "3"}, {"/a/#5/v", "5"}, {"/a/#6/v", "6"}, {"/a/x", "x"}, {"/b", "b"}}},
        {"up to a stored node and past it",
         {"/a/#1/v", "/a/x"},
         {{"/a/#2/v", "2"}, {"/a/#3/v", "3"}, {"/a/x", "x"}, {"/b", "b"}, {"/m/in", "m"}}},
        {"below a stored node after an element unset and written again",
         {"/a/#1/v", "/a/#2/v", "/m/in"},
         {{"/a/#2/", NULL}, {"/a/#2/v", "2"}, {"/a/#3/v", "3"}, {"/b", "b"}}},
        {"below a stored node after its subtree's unset",
         {"/a/#1/v", "/a/#2/v", "/m/in"},
         {{"/a/", NULL}, {"/a/#2/v", "2"}, {"/a/#3/v", "3"}, {"/b", "b"}}},
        {"past a stored node the list does not write",
         {"/a/#1/v", "/a/#5/v", "/m/in"},
         {{"/a/#3/v", "3"}, {"/a/#4/v", "4"}, {"/a/#6/v", "6"}, {"/b", "b"}}},
        {"past a stored node after an element unset",
         {"/a/#1/v", "/a/#2/v", "/a/#5/v"},
         {{"/a/#2/", NULL}, {"/a/#2/v", "2"}, {"/a/#3/v", "3"}, {"/a/#6/v", "6"}}},
        {"more than a run's subtree below a stored node", {"/a/#0/v", "/m/in"}, elements(1, 300)},
        {"below a stored node after an unset of a node never stored",
         {"/a/#1/v", "/m/in"},
         {{"/a/x", NULL}, {"/a/#2/v", "2"}, {"/b", "b"}}},
        {"below a stored node with a stored one read among them",
         {"/a/#1/v", "/a/#5/v", "/m/in"},
         {{"/a/#3/v", "3"}, {"/a/#5/v", kRead}, {"/a/#6/v", "6"}, {"/b", "b"}}},
        {"below a stored node with a new one read among them",
         {"/a/#1/v", "/a/#5/v", "/m/in"},
         {{"/a/#3/v", "3"}, {"/a/#4/v", kRead}, {"/a/#6/v", "6"}, {"/b", "b"}}},
        {"below a stored node with a new one past it read among them",
         {"/a/#1/v", "/a/#5/v", "/m/in"},
         {{"/a/#3/v", "3"}, {"/a/#6/v", kRead}, {"/a/#7/v", "7"}, {"/b", "b"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/b"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/m/"));
        std::map<std::string, std::string> expected;
        for (const char *p : c.stored) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "stored"));
            expected[std::string(p) + "/"] = "stored";
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const Write &w : c.writes) {
            std::string key = w.path.back() == '/' ? w.path : w.path + "/";
            if (w.value == kRead) {
                EXPECT_EQ(expected.count(key) != 0 ? expected[key] : "<unset>",
                          Get(w.path.c_str()));
            } else if (w.value == NULL) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, w.path.c_str())) << w.path;
                for (auto it = expected.lower_bound(key);
                     it != expected.end() && it->first.compare(0, key.size(), key) == 0;) {
                    it = expected.erase(it);
                }
            } else {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, w.path.c_str(), w.value)) << w.path;
                expected[key] = w.value;
            }
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        // Commits after it: a node between its new ones, a change of one, one above them all.
        for (const auto &[path, value] : std::vector<std::pair<const char *, const char *>>{
                 {"/a/#15/v", "between"}, {"/a/#2/v", "changed"}, {"/ro", "above"}}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path, value)) << path;
            expected[std::string(path) + "/"] = value;
        }
        ExpectStored(expected);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/ro"));
    }
}

// Transactions of random writes, reads and element unsets over random stored nodes: the commit
// stores what the writes one by one make, every node in key order, however its new nodes fall
// into the gaps between the stored ones and whatever the length of their values.
TEST_F(TxnTest, RandomTransactionsStoreWhatTheirWritesMake)
{
    for (uint32 seed = 1; seed <= 150; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return (size_t)(random() % n); };
        auto element = [&] { return "/a/#" + std::to_string(pick(24)) + "/"; };
        for (const char *p : {"/a/", "/b", "/m/"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, p));
        }
        std::map<std::string, std::string> expected;
        for (size_t i = pick(12); i > 0; i--) {
            std::string path = pick(6) == 0 ? "/m/in/" : element() + "v/";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), "stored"));
            expected[path] = "stored";
        }
        std::string steps;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (int step = 0; step < 16; step++) {
            const size_t kind = pick(10);
            std::string path = kind == 0 ? element() : element() + "v/";
            if (kind == 1) {
                path = pick(2) == 0 ? "/a/x/" : "/b/";
            }
            if (kind == 0) {
                steps += "unset " + path + "\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, path.c_str())) << steps;
                for (auto it = expected.lower_bound(path);
                     it != expected.end() && it->first.compare(0, path.size(), path) == 0;) {
                    it = expected.erase(it);
                }
            } else if (kind < 4) {
                steps += "read " + path + "\n";
                EXPECT_EQ(expected.count(path) != 0 ? expected[path] : "<unset>",
                          Get(path.c_str()))
                    << steps;
            } else {
                // Values of every length up to a few hundred bytes, some far past a short one.
                std::string value = "v" + std::to_string(step);
                value += std::string(pick(4) == 0 ? pick(300) : pick(24), (char)('a' + step));
                steps += "set " + path + "\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << steps;
                expected[path] = value;
            }
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE)) << steps;
        ExpectStored(expected);
        if (HasFailure()) {
            ADD_FAILURE() << steps;
            return;
        }
    }
}

// Transactions whose sets fall in long runs into the gaps between stored nodes and above them
// all, against the same sets made one by one in a second store of the same
// schema: after each commit both stores hold the same nodes in key order, with the same values,
// versions and unset nodes, and the commits and unsets after it find them there.
TEST_F(TxnTest, LongRunsOfNewNodesInTheGapsStoreWhatSetsOneByOneStore)
{
    DudoDbH plainDb;
    DudoCtxH plain;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&plainDb));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(plainDb, &plain));
    for (const char *p : {"/a/", "/a/#/", "/a/##/", "/m/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(plainDb, p));
    }
    for (const char *p : {"/a/x/", "/a/#/v/", "/b/", "/m/in/", "/ro/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(plainDb, p, DUDO_TYPE_STR, NULL, 7));
    }
    // Each stored node: its path, whether it is set, its version and its value.
    auto stored = [](DudoDbH from) {
        std::vector<std::string> nodes;
        OffRBTree *tuples = DudoDbTuples(from);
        for (OffRBTreeNode *n = OffRBTree_First(tuples); n != NULL; n = OffRBTree_Next(tuples, n)) {
            const DudoTuple *t = DudoTupleOf(from, n);
            const char *value = (const char *)MemPool_OffsetToPtr(from->mp.heap, t->value);
            nodes.push_back(std::string(OffRBTree_Key(tuples, n)) +
                            (t->isSet ? " set " : " unset ") + std::to_string(t->version) + " " +
                            (value == NULL ? "-" : value));
        }
        return nodes;
    };
    auto element = [](int i) {
        char path[32];
        snprintf(path, sizeof path, "/a/#%05d/", i);
        return std::string(path);
    };
    for (uint32 seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int n) { return (int)(random() % (uint32)n); };
        for (DudoCtxH c : {ctx, plain}) {
            for (const char *p : {"/a/", "/b", "/m/"}) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(c, p));
            }
        }
        const int elements = 300 + pick(3000);
        for (int i = pick(300); i > 0; i--) {
            std::string path = element(pick(elements)) + "v";
            for (DudoCtxH c : {ctx, plain}) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(c, path.c_str(), "stored"));
            }
        }
        for (int round = 0; round < 20; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Runs of elements in key order, a few left out, some of them stored already.
            std::set<std::string> paths;
            for (int runs = 1 + pick(4); runs > 0; runs--) {
                int from = pick(elements);
                for (int i = from, to = from + (pick(3) == 0 ? pick(300) : pick(20)); i < to; i++) {
                    if (pick(8) != 0) {
                        paths.insert(element(i) + "v");
                    }
                }
            }
            for (const char *p : {"/a/x", "/b", "/m/in"}) {
                if (pick(3) == 0) {
                    paths.insert(p);
                }
            }
            std::vector<std::string> sets(paths.begin(), paths.end());
            std::shuffle(sets.begin(), sets.end(), random);
            const std::string value = "r" + std::to_string(round);
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
            for (const std::string &p : sets) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p.c_str(), value.c_str())) << p;
            }
            ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
            for (const std::string &p : sets) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(plain, p.c_str(), value.c_str())) << p;
            }
            ASSERT_EQ(stored(plainDb), stored(db));
            // Unsets of nodes and elements, and reads near the new nodes.
            for (int i = pick(6); i > 0; i--) {
                std::string path = element(pick(elements)) + (pick(2) == 0 ? "v" : "");
                for (DudoCtxH c : {ctx, plain}) {
                    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(c, path.c_str()));
                }
            }
            for (int i = 0; i < 10; i++) {
                std::string path = element(pick(elements)) + "v";
                ASSERT_EQ(Get(path.c_str(), plain), Get(path.c_str())) << path;
            }
        }
    }
    ASSERT_EQ(stored(plainDb), stored(db));
    Dudo_FreeCtx(plain);
    EXPECT_EQ(0, Dudo_ReleaseDb(plainDb));
}

// A transaction's new nodes in one gap of the stored ones are checked against what another
// commit stored in that gap meanwhile: one of them made there too refuses the whole commit,
// wherever it lies in the run, and a node made between them or after them does not.
TEST_F(TxnTest, NewNodesOfOneGapMeetWhatAnotherCommitStoredThereMeanwhile)
{
    const std::vector<const char *> mine = {"/a/#3/v", "/a/#5/v", "/a/#6/v", "/a/#7/v"};
    const struct {
        const char *theirs;  // made by the other context before this commit, NULL for none
        DudoRet result;
    } cases[] = {
        {NULL, DUDO_S_OK},
        {"/a/#3/v", DUDO_E_STALE_DATA},
        {"/a/#5/v", DUDO_E_STALE_DATA},
        {"/a/#7/v", DUDO_E_STALE_DATA},
        {"/a/#4/v", DUDO_S_OK},
        {"/a/#50/v", DUDO_S_OK},
        {"/a/#8/v", DUDO_S_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.theirs == NULL ? "none" : c.theirs);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/m/"));
        for (const char *p : {"/a/#1/v", "/m/in"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "stored"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const char *p : mine) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "mine"));
        }
        if (c.theirs != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, c.theirs, "theirs"));
        }
        EXPECT_EQ(c.result, Dudo_EndTransaction(ctx, TRUE));
        std::map<std::string, std::string> expected = {{"/a/#1/v/", "stored"},
                                                       {"/m/in/", "stored"}};
        for (const char *p : mine) {
            if (c.result == DUDO_S_OK) {
                expected[std::string(p) + "/"] = "mine";
            }
        }
        if (c.theirs != NULL) {
            expected[std::string(c.theirs) + "/"] = "theirs";
        }
        ExpectStored(expected);
    }
}

// A commit's new node takes its value and path from its transaction entry at once, whatever
// room the entry kept for its value: the room a set made, the larger one a read before the
// set left, a value rewritten in the entry, or one too long for the entry's room. Each node
// reads back its own value, an empty one as none, and takes later values longer and shorter.
TEST_F(TxnTest, ANewNodeReadsBackItsValueWhateverRoomItsEntryKept)
{
    struct Case {
        const char *name;
        size_t length;       // of the value committed
        bool readFirst;      // the node read in the transaction before it is set
        const char *before;  // a value set first in the same transaction, NULL for none
    };
    const Case cases[] = {
        {"empty", 0, false, NULL},
        {"one byte", 1, false, NULL},
        {"a room's worth but its NUL", 7, false, NULL},
        {"a room's worth", 8, false, NULL},
        {"fifteen", 15, false, NULL},
        {"sixteen", 16, false, NULL},
        {"seventeen", 17, false, NULL},
        {"long", 40, false, NULL},
        // With the path, either side of 64 bytes to copy, and of 128, past which the copy is
        // not made inline.
        {"a room of 48", 47, false, NULL},
        {"a room of 56", 48, false, NULL},
        {"a room of 112", 111, false, NULL},
        {"a room of 120", 112, false, NULL},
        {"empty after a read", 0, true, NULL},
        {"short after a read", 3, true, NULL},
        {"a read's room but its NUL", 15, true, NULL},
        {"a read's room", 16, true, NULL},
        {"past a read's room", 17, true, NULL},
        {"shorter than the value before", 2, false, "a first value longer than it"},
        {"longer than the value before", 30, false, "ab"},
        {"empty after a value", 0, false, "ab"},
    };
    auto valueOf = [](size_t i, size_t length) {
        return std::string(length, (char)('a' + i % 26));
    };
    auto pathOf = [](size_t i) { return "/a/#" + std::to_string(i) + "/v"; };
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string path = pathOf(i);
        if (c.readFirst) {
            EXPECT_EQ("<unset>", Get(path.c_str())) << c.name;
        }
        if (c.before != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), c.before)) << c.name;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), valueOf(i, c.length).c_str())) << c.name;
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    std::vector<std::string> keys;
    for (size_t i = 0; i < std::size(cases); i++) {
        keys.push_back(pathOf(i) + "/");
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, TreeKeys(DudoDbTuples(db)));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string path = pathOf(i);
        const DudoTuple *tuple = Tuple((path + "/").c_str());
        ASSERT_NE(nullptr, tuple) << c.name;
        EXPECT_EQ(1u, tuple->version) << c.name;
        if (c.length == 0) {
            EXPECT_EQ(0u, tuple->value) << c.name;
        } else {
            EXPECT_EQ(valueOf(i, c.length), Get(path.c_str())) << c.name;
        }
        // Later values, in commits of their own: one longer than any room, then a short one.
        for (size_t length : {c.length + 9, (size_t)1}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), valueOf(i + 1, length).c_str()));
            EXPECT_EQ(valueOf(i + 1, length), Get(path.c_str())) << c.name;
        }
    }
    EXPECT_EQ(keys, TreeKeys(DudoDbTuples(db)));
}

// A list as a peer sends it comes in any order, with gets among its sets: each new node is
// stored in key order with its own value, into an empty store, above stored nodes and between
// them, and a stored node it writes after a new one above it is found stored.
TEST_F(TxnTest, APeersListInAnyOrderStoresEachNewNodeInKeyOrder)
{
    struct Case {
        const char *name;
        std::vector<const char *> stored;
        std::vector<std::pair<const char *, DudoAction>> list;
    };
    const DudoAction set = DUDO_ACTION_SET;
    const DudoAction get = DUDO_ACTION_GET;
    const Case cases[] = {
        {"ascending", {}, {{"/a/#1/v/", set}, {"/a/#2/v/", set}, {"/a/x/", set}, {"/b/", set}}},
        {"descending", {}, {{"/b/", set}, {"/a/x/", set}, {"/a/#2/v/", set}, {"/a/#1/v/", set}}},
        {"one step back", {}, {{"/a/#1/v/", set}, {"/a/x/", set}, {"/a/#2/v/", set}, {"/b/", set}}},
        {"gets among the sets",
         {},
         {{"/a/#1/v/", set},
          {"/ro/", get},
          {"/a/#2/v/", set},
          {"/a/#0/v/", get},
          {"/a/#0/v/", set}}},
        {"above stored nodes, back below one",
         {"/a/#1/v/", "/a/#5/v/"},
         {{"/a/#6/v/", set}, {"/a/x/", set}, {"/a/#3/v/", set}, {"/b/", set}}},
        {"between stored nodes, back to one below",
         {"/a/#1/v/", "/a/#5/v/"},
         {{"/a/#3/v/", set}, {"/a/#4/v/", set}, {"/a/#1/v/", set}, {"/a/#2/v/", set}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A database of its own, which holds no node but those stored here.
        DudoDbH peer;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&peer));
        for (const char *p : {"/a/", "/a/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(peer, p));
        }
        for (const char *p : {"/a/x/", "/a/#/v/", "/b/", "/ro/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(peer, p, DUDO_TYPE_STR, NULL, 7));
        }
        std::map<std::string, std::string> expected;
        for (const char *p : c.stored) {
            DudoDbLock(peer);
            DudoRet ret = DudoDbSetTuple(peer, DUDO_ACTION_SET, p, 1, "stored");
            DudoDbUnlock(peer);
            ASSERT_EQ(DUDO_S_OK, ret);
            expected[p] = "stored";
        }
        DudoUpdateRecord *head = NULL;
        DudoUpdateRecord *tail = NULL;
        for (const auto &[path, action] : c.list) {
            const DudoTuple *stored = DudoDbFindTuple(peer, path);
            DudoUpdateRecord *r = DudoUpdateRecordAlloc(&peer->mp, action, path, path,
                                                        stored == NULL ? 1 : stored->version + 1,
                                                        0, NULL);
            DudoUpdateLink(&peer->mp, tail, r);
            head = head == NULL ? r : head;
            tail = r;
            if (action == set) {
                expected[path] = path;
            }
        }
        EXPECT_EQ(DUDO_S_OK, DudoDbCommit(peer, head, NULL, NULL, FALSE, NULL));
        while (head != NULL) {
            DudoUpdateRecord *next = DudoUpdateNext(&peer->mp, head);
            DudoUpdateRecordFree(&peer->mp, head);
            head = next;
        }
        std::vector<std::string> keys;
        for (const auto &[path, value] : expected) {
            keys.push_back(path);
            const DudoTuple *tuple = DudoDbFindTuple(peer, path.c_str());
            ASSERT_NE(nullptr, tuple) << path;
            EXPECT_STREQ(value.c_str(), DudoTupleValue(peer, tuple)) << path;
        }
        EXPECT_EQ(keys, TreeKeys(DudoDbTuples(peer)));
        EXPECT_EQ(0, Dudo_ReleaseDb(peer));
    }
}

// A list that tells which of its records sort above the one before, as a transaction's does:
// a node that its unset stores in the gap its sets then fill ends their run there, whatever
// the version check found of that gap before anything was written.
TEST_F(TxnTest, ANodeStoredInAGapBeforeTheSetsThatFillItEndsTheirRunThere)
{
    for (const char *p : {"/a/#1/v", "/m/in"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "stored"));
    }
    DudoUpdateRecord *list = List(
        {{"/a/x/", DUDO_ACTION_UNSET}, {"/a/#2/v/", DUDO_ACTION_SET}, {"/b/", DUDO_ACTION_SET}});
    DudoUpdateNext(&db->mp, DudoUpdateNext(&db->mp, list))->keyAbove = 1;
    EXPECT_EQ(DUDO_S_OK, DudoDbCommit(db, list, NULL, NULL, FALSE, NULL));
    FreeList(list);
    EXPECT_EQ((std::vector<std::string>{"/a/#1/v/", "/a/#2/v/", "/a/x/", "/b/", "/m/in/"}),
              TreeKeys(DudoDbTuples(db)));
    EXPECT_EQ("<unset>", Get("/a/x"));
    EXPECT_EQ("v", Get("/b"));
}

// A write keeps the stored node it found for its commit, which takes it only while the stores
// are as they were: a node dropped or changed since, by another context or by an unset of
// its element in the same transaction, is never touched through what was kept (a sanitizer
// build sees a freed node read), and each case ends as a commit that searched would.
TEST_F(TxnTest, ACommitTakesTheNodesItsWritesFoundOnlyWhileTheyStand)
{
    struct Case {
        const char *name;
        std::function<void()> meanwhile;  // after the writes, before the commit
        DudoRet commit;
        const char *element;  // /a/#1/v/ afterwards
        const char *x;        // /a/x/ afterwards
    };
    const Case cases[] = {
        {"nothing", [] {}, DUDO_S_OK, "new", "new x"},
        {"element dropped by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/")); },
         DUDO_E_STALE_DATA, "<unset>", "old x"},
        {"node changed by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/#1/v", "theirs")); },
         DUDO_E_STALE_DATA, "theirs", "old x"},
        {"unrelated node added by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/#2/v", "more")); },
         DUDO_S_OK, "new", "new x"},
        {"element unset and its node written again",
         [this] {
             ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/"));
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "again"));
         },
         DUDO_S_OK, "again", "new x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "old"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "old x"));
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "new"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "new x"));
        c.meanwhile();
        LogCapture log;
        EXPECT_EQ(c.commit, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ(c.element, Get("/a/#1/v"));
        EXPECT_EQ(c.x, Get("/a/x"));
    }
}

// The same for the stored nodes a subtree's unset found: its unsets take them while the store
// stands as it was, and are refused or made as a search would find the nodes otherwise.
TEST_F(TxnTest, ASubtreeUnsetCommitsTheNodesItFoundOnlyWhileTheyStand)
{
    struct Case {
        const char *name;
        std::function<void()> meanwhile;  // after the unset, before the commit
        DudoRet commit;
        const char *x;       // /a/x afterwards
        const char *second;  // /a/#2/v afterwards
    };
    const Case cases[] = {
        {"nothing", [] {}, DUDO_S_OK, "<unset>", "<unset>"},
        {"node changed by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/x", "theirs")); }, DUDO_E_STALE_DATA,
         "theirs", "old"},
        {"element dropped by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/")); }, DUDO_E_STALE_DATA, "old",
         "old"},
        {"unrelated node added by another",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/b", "more")); }, DUDO_S_OK, "<unset>",
         "<unset>"},
        {"element written again",
         [this] { ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#2/v", "again")); }, DUDO_S_OK, "<unset>",
         "again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        for (const char *p : {"/a/#1/v", "/a/#2/v", "/a/x"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "old"));
        }
        uint64 version = Tuple("/a/x/")->version;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        c.meanwhile();
        LogCapture log;
        EXPECT_EQ(c.commit, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ(c.x, Get("/a/x"));
        EXPECT_EQ(c.second, Get("/a/#2/v"));
        if (c.commit == DUDO_S_OK) {
            EXPECT_FALSE(Tuple("/a/x/")->isSet);
            EXPECT_EQ(version + 1, Tuple("/a/x/")->version);
            EXPECT_EQ("<unset>", Get("/a/#1/v"));
        }
    }
}

TEST_F(TxnTest, SetInOwnTransactionJoinsAnOpenTransaction)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInOwnTransaction(ctx, "/b", "own"));
    EXPECT_EQ("own", Get("/b", other));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInOwnTransaction(ctx, "/b", "joined"));
    EXPECT_EQ(0, Dudo_NotInTransaction(ctx));
    EXPECT_EQ("own", Get("/b", other));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("joined", Get("/b", other));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_SetInOwnTransaction(ctx, "/nowhere", "x"));
    EXPECT_EQ(1, Dudo_NotInTransaction(ctx));
}

TEST_F(TxnTest, AsynchronousCommitsApplyLocallyToo)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "async"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransactionAsync(ctx, TRUE, (void *)42));
    EXPECT_EQ("async", Get("/b"));
    Dudo_SetSynchronicity(db, DUDO_SYNCHRONOUS_DISABLED);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "disabled"));
    EXPECT_EQ("disabled", Get("/b"));
}

TEST_F(TxnTest, CopyTreeCommitCopiesStoredValuesInOneCommit)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "one"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#2/v", "two"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/v"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#3/v", "old"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#2/v", "two"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/v"));
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTreeCommit(ctx, "/a/#1/", "/a/#3/"));
    EXPECT_EQ("one", Get("/a/#3/v"));
    EXPECT_EQ(2u, Tuple("/a/#3/v/")->version);
    // An unset node is not copied as a value.
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTreeCommit(ctx, "/a/#2/", "/a/#4/"));
    EXPECT_EQ(nullptr, Tuple("/a/#4/v/"));
    EXPECT_EQ(DUDO_S_OK, Dudo_CopyTreeCommit(ctx, "/a/#9/", "/a/#5/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(DUDO_E_IN_TRANSACTION, Dudo_CopyTreeCommit(ctx, "/a/#1/", "/a/#6/"));
    Dudo_EndTransaction(ctx, FALSE);
}

TEST_F(TxnTest, BadWritesAreRefusedAndChangeNothing)
{
    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Set(ctx, "/nowhere", "x"));
    EXPECT_TRUE(log.contains("Dudo_Set: Failed to set /nowhere to x (Schema path not found)\n"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, "/count", "many"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "kept back"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, "/count", "many"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    // A value written over a checked one without the check is checked by the commit.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/count", "1"));
    ASSERT_EQ(DUDO_S_OK, DudoCtxTxnSet(ctx, "/count/", "many", 1));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_EndTransaction(ctx, TRUE));
    // So it is among values whose checks hold, before it and after it in the list.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const char *p : {"/a/x", "/b", "/count", "/m/in", "/ro"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "1"));
    }
    ASSERT_EQ(DUDO_S_OK, DudoCtxTxnSet(ctx, "/count/", "many", 1));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Unset(ctx, "/nowhere"));
    EXPECT_EQ(1, Dudo_NotInTransaction(ctx));
    EXPECT_EQ(0, OffRBTree_Count(DudoDbTuples(db)));
}

TEST_F(TxnTest, ASecurityPolicyGuardsReadsAndCommits)
{
    policy.denyRead.insert("/ro/");
    policy.denyWrite.insert("/ro/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/ro", "before"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));
    DudoCtxH alice;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, "alice", &alice));
    char buf[16];
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, Dudo_Get(alice, "/ro", buf, sizeof buf));
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, Dudo_Set(alice, "/ro", "after"));
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, Dudo_CheckAccess(alice, "/ro", DUDO_ACTION_SET));
    EXPECT_EQ(DUDO_S_OK, Dudo_CheckAccess(alice, "/b", DUDO_ACTION_SET));
    EXPECT_EQ("alice", policy.users.back());
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(alice, "/b", "allowed"));
    // A privileged context is not asked about.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(alice, DUDO_P_PRIV, 1));
    int checks = policy.checks;
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(alice, "/ro", "after"));
    EXPECT_EQ(checks, policy.checks);
    EXPECT_EQ(0, policy.lockDepth);
    Dudo_FreeCtx(alice);
}

TEST_F(TxnTest, ACommitCheckOfThePolicySeesTheWholeList)
{
    policy.setCommitCheck(true);
    policy.denyWrite.insert("/ro/");
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/ro", "x"));
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ(nullptr, Tuple("/b/"));
}

TEST_F(TxnTest, ListsFromPeersAreCheckedByTheSideOfTheirConnection)
{
    for (const char *p : {"/b", "/ro"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "old"));
    }
    ASSERT_EQ(DUDO_S_OK, DudoDbSetSchemaFlags(db, "/ro/", DUDO_FLAG_PEER_READ));
    DudoCnxRegisterOps();
    DudoCnx pub = {};
    pub.active = 1;
    pub.type = DUDO_CNX_PUB;
    LogCapture log;
    DudoUpdateRecord *list = List({{"/b/", DUDO_ACTION_SET}, {"/ro/", DUDO_ACTION_SET}});
    Bool applied = TRUE;
    EXPECT_EQ(DUDO_E_ACCESS_DENIED, DudoDbCommit(db, list, ctx, &pub, FALSE, &applied));
    EXPECT_FALSE(applied);
    EXPECT_TRUE(log.contains("Attempt to violate field protection bit: /ro/\n"));
    EXPECT_EQ("old", Get("/b"));
    FreeList(list);

    // A subscriber takes its publisher's list without version checks.
    DudoCnx sub = {};
    sub.active = 1;
    sub.type = DUDO_CNX_SUB;
    list = List({{"/ro/", DUDO_ACTION_SET}});
    list->version = 40;
    EXPECT_EQ(DUDO_S_OK, DudoDbCommit(db, list, ctx, &sub, FALSE, &applied));
    EXPECT_TRUE(applied);
    EXPECT_EQ(40u, Tuple("/ro/")->version);
    FreeList(list);

    // Unknown paths are skipped only where the local schema rules.
    list = List({{"/zz/", DUDO_ACTION_SET}, {"/b/", DUDO_ACTION_SET}});
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoDbCommit(db, list, ctx, &sub, FALSE, NULL));
    sub.flags = DUDO_CNX_LOCAL_SCHEMA;
    EXPECT_EQ(DUDO_S_OK, DudoDbCommit(db, list, ctx, &sub, FALSE, NULL));
    EXPECT_EQ("v", Get("/b"));
    EXPECT_EQ(nullptr, Tuple("/zz/"));
    FreeList(list);

    sub.active = 0;
    EXPECT_EQ(DUDO_E_PIPE_BROKEN, DudoDbCommit(db, NULL, ctx, &sub, FALSE, NULL));
}

TEST_F(TxnTest, AListSpanningTwoMountsIsRefused)
{
    DudoCnxRegisterOps();
    DudoCnx mounted = {};
    mounted.active = 1;
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &mounted)));
    LogCapture log;
    DudoUpdateRecord *list = List({{"/m/in/", DUDO_ACTION_SET}, {"/b/", DUDO_ACTION_SET}});
    EXPECT_EQ(DUDO_E_DISTRIBUTED_COMMIT, DudoDbCommit(db, list, ctx, NULL, FALSE, NULL));
    EXPECT_TRUE(log.contains("Distributed commit between /m/in/ and /b/\n"));
    EXPECT_EQ(0, OffRBTree_Count(DudoDbTuples(db)));
    FreeList(list);
    // A list that came through the mount's own connection is local.
    list = List({{"/m/in/", DUDO_ACTION_SET}});
    Bool applied = FALSE;
    EXPECT_EQ(DUDO_S_OK, DudoDbCommit(db, list, ctx, &mounted, FALSE, &applied));
    EXPECT_TRUE(applied);
    EXPECT_EQ(0, mounted.refCount);
    FreeList(list);
}

TEST_F(TxnTest, AnEmptyListPassesAndChangesNothing)
{
    Bool applied = FALSE;
    EXPECT_EQ(DUDO_S_OK, DudoDbCommit(db, NULL, ctx, NULL, FALSE, &applied));
    EXPECT_TRUE(applied);
}

TEST_F(TxnTest, ConcurrentIncrementsLoseNothing)
{
    const int kThreads = 4;
    const int kIncrements = 100;
    std::vector<std::thread> threads;
    LogCapture quiet;  // installed before the threads log
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            DudoCtxH mine;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &mine));
            for (int i = 0; i < kIncrements;) {
                int32 value = 0;
                ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(mine));
                ASSERT_EQ(DUDO_S_OK, Dudo_GetInt(mine, "/count", &value));
                ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(mine, "/count", value + 1));
                DudoRet ret = Dudo_EndTransaction(mine, TRUE);
                ASSERT_TRUE(ret == DUDO_S_OK || ret == DUDO_E_STALE_DATA) << ret;
                i += ret == DUDO_S_OK;
            }
            Dudo_FreeCtx(mine);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    int32 total = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, "/count", &total));
    EXPECT_EQ(kThreads * kIncrements, total);
}

struct Deliveries {
    DudoDbH db;
    int runs = 0;
    int heldLockRuns = 0;
};

void Deliver(void *data)
{
    Deliveries *d = (Deliveries *)data;
    d->runs++;
    // The database lock is free while the work runs: another thread can take it.
    bool taken = false;
    std::thread probe([&] {
        taken = SyncRecMutex_Trylock(&d->db->_db->lock);
        if (taken) {
            SyncRecMutex_Unlock(&d->db->_db->lock);
        }
    });
    probe.join();
    d->heldLockRuns += !taken;
}

TEST_F(TxnTest, ACommitOnlySignalsTheContextsItConcerns)
{
    TestPoll loop;
    Deliveries deliveries{db};
    ASSERT_EQ(DUDO_S_OK, DudoCtxPollRegister(other, loop.poll(), Deliver, &deliveries));
    other->_ctx->waiting = 1;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "one"));
    EXPECT_EQ(0, deliveries.runs);
    EXPECT_TRUE(other->_ctx->scheduled);
    // Already scheduled: further commits do not signal again until the pass clears it.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "two"));
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1, deliveries.runs);
    EXPECT_EQ(0, deliveries.heldLockRuns);
    EXPECT_EQ(0, loop.RunOnce(0));

    other->_ctx->scheduled = 0;
    other->_ctx->waiting = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/b", "three"));
    EXPECT_EQ(0, loop.RunOnce(0));
    EXPECT_EQ(1, deliveries.runs);
    EXPECT_EQ(DUDO_S_OK, Dudo_PollUnregister(other));
    EXPECT_EQ(0u, loop.registrations());
}

}  // namespace
