// The store's side of the connection table: what it hands to the registered table, and
// that without one it has no connections.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "dudoCnxOps.h"
#include "dudoTestSupport.h"
#include "testPolicy.h"

namespace {

// Records what the store asks of the connection layer.
struct FakeCnxLayer {
    // The table's entries are plain functions with no data pointer of their own, so what they
    // record lives in statics. These outlast a test, which is why SetUp resets them.
    static inline DudoRet commitResult = DUDO_S_OK;
    static inline std::vector<std::string> commitRoots;
    static inline std::vector<std::string> newSchema;
    static inline int refs = 0;
    // The highest value refs reached. Once a commit has returned, refs is back at 0 and only this
    // still shows that the connection was held.
    static inline int maxRefs = 0;

    static DudoRet GetMountConnection(DudoDbH, const char *, char *buf)
    {
        buf[0] = '\0';
        return DUDO_S_FALSE;
    }
    // Notes only the root path and answers with commitResult. It writes nothing to the database,
    // so a node under the mount stays absent even when the answer is DUDO_S_OK.
    static DudoRet Commit(DudoCnx *, DudoDbH, const char *rootPath, DudoUpdateRecord *, MemOffset,
                          Bool)
    {
        commitRoots.push_back(rootPath);
        return commitResult;
    }
    // Counts up before comparing, so the new hold is included: from 0 the first hold gives refs 1
    // and maxRefs 1, and a second one nested inside it would give 2.
    static void AddRef(DudoCnx *) { maxRefs = std::max(maxRefs, ++refs); }
    static void Release(DudoCnx *) { refs--; }
    static uint32 Origin(const DudoCnx *) { return DUDO_CNX_ORIGIN_ACTIVE; }
    static void NoteNewSchema(DudoDbH, const char *path) { newSchema.push_back(path); }

    // The entries are matched to the members of DudoCnxOps by position, so their order has to
    // follow that type's.
    static inline const DudoCnxOps table = {GetMountConnection, Commit, AddRef, Release, Origin,
                                            NoteNewSchema};
};

class CnxOpsTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        // Read before DudoDbSetCnxOps replaces it, so that TearDown can put the earlier table
        // back. The table isn't tied to one database: the setter takes none, and each World below
        // is served by the same one.
        saved = DudoDbCnxOps();
        FakeCnxLayer::commitResult = DUDO_S_OK;
        FakeCnxLayer::commitRoots.clear();
        FakeCnxLayer::newSchema.clear();
        FakeCnxLayer::refs = FakeCnxLayer::maxRefs = 0;
        // Installed before the declarations below, so newSchema already holds /m/ and /m/v/ when a
        // test body starts.
        DudoDbSetCnxOps(&FakeCnxLayer::table);
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/v/", DUDO_TYPE_STR));
        // Any address stands for the connection: the store only hands it back to the table.
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
        // The mount's value is an offset from the database to the remote member, so that member
        // has to live as long as the mount is in use.
        ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &remote)));
    }
    void TearDown() override
    {
        // Restored before the base class tears down, so the fake is no longer installed by then
        // and no later test inherits it.
        DudoDbSetCnxOps(saved);
        DudoTest::TearDown();
    }

    const DudoCnxOps *saved = NULL;
    long remote = 0;
};

TEST_F(CnxOpsTest, ACommitUnderAMountGoesToTheTableWithTheConnectionHeldMeanwhile)
{
    struct Case {
        // What the connection's commit answers, and what the caller of Dudo_Set then gets.
        // DUDO_S_FALSE counts as success and a bad subscription turns into stale data, while a
        // broken pipe comes through unchanged.
        DudoRet fromTable;
        DudoRet expected;
    };
    for (const Case &c : {Case{DUDO_S_OK, DUDO_S_OK}, Case{DUDO_S_FALSE, DUDO_S_OK},
                          Case{DUDO_E_BAD_SUBSCRIPTION, DUDO_E_STALE_DATA},
                          Case{DUDO_E_PIPE_BROKEN, DUDO_E_PIPE_BROKEN}}) {
        SCOPED_TRACE(c.fromTable);
        FakeCnxLayer::commitResult = c.fromTable;
        // Emptied each round, so the comparison below proves exactly one commit per set.
        FakeCnxLayer::commitRoots.clear();
        LogCapture quiet;
        EXPECT_EQ(c.expected, Dudo_Set(ctx, "/m/v", "x"));
        EXPECT_EQ(std::vector<std::string>{"/m/"}, FakeCnxLayer::commitRoots);
        // maxRefs carries over from round to round, so 1 means that no round held the connection
        // twice at once. The 0 below shows that each hold was given back, after a failed commit
        // too.
        EXPECT_EQ(1, FakeCnxLayer::maxRefs);
        EXPECT_EQ(0, FakeCnxLayer::refs);
        EXPECT_EQ(nullptr, Tuple("/m/v/")) << "a mounted list is not applied locally";
    }
}

TEST_F(CnxOpsTest, NewSchemaIsHandedToTheTable)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/"));
    // The first two come from SetUp. The paths arrive in the order of their declaration.
    EXPECT_EQ((std::vector<std::string>{"/m/", "/m/v/", "/n/"}), FakeCnxLayer::newSchema);
}

TEST_F(CnxOpsTest, WithoutATableTheStoreHasNoConnections)
{
    DudoDbSetCnxOps(NULL);
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/"));
    // The mount entry for /m/ is still in the database. With no table to hand the list to, the set
    // is applied locally, and the last check reads the value back.
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/v", "x"));
    EXPECT_TRUE(FakeCnxLayer::commitRoots.empty());
    // /n/ is missing because it was declared after the table was taken away.
    EXPECT_EQ((std::vector<std::string>{"/m/", "/m/v/"}), FakeCnxLayer::newSchema);
    EXPECT_EQ("x", Get("/m/v"));
}

// A database in the state a case starts from, mounted at /m/ like the fixture's, with a
// watcher of every change.
struct World {
    TestPolicy policy;  // outlives the database it is installed in
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    DudoCtxH watcher = NULL;
    long remote = 0;
    std::vector<std::string> heard;

    World()
    {
        // The ASSERT_ macros return from the function they stand in and can't be used in a
        // constructor, so a failed step here is reported and the rest still runs.
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        // The inner nodes come first, each parent ahead of its children, and the next loop adds
        // the leaves beneath them. Only /o/ is a one-of, with the branches a and b.
        for (const char *p : {"/m/", "/o/", "/o/a/", "/o/b/", "/e/", "/e/#/"}) {
            EXPECT_EQ(DUDO_S_OK,
                      Declare(db, p, strcmp(p, "/o/") == 0 ? DUDO_TYPE_ONEOF : DUDO_TYPE_NONE));
        }
        for (const char *p : {"/m/v/", "/s/", "/p/", "/o/a/x/", "/o/b/y/", "/e/#/v/"}) {
            EXPECT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
        EXPECT_EQ(DUDO_S_OK, Declare(db, "/n/", DUDO_TYPE_INT, "0"));
        EXPECT_EQ(DUDO_S_OK,
                  Declare(db, "/r/", DUDO_TYPE_XREF, NULL, DUDO_FLAG_PEER_READ, "/e/#/"));
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
        EXPECT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &remote)));
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &watcher));
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_FN, (uintptr_t)Heard));
        // Heard casts this pointer back to a World, so the object must stay at its address while
        // the watcher is registered.
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_CTX, (uintptr_t)this));
        EXPECT_EQ(DUDO_S_OK, Dudo_RegisterCallback(watcher, "/", DUDO_CB_SUBTREE, NULL));
        // This has no effect until a case installs the policy with Dudo_SetSecPolicy.
        policy.denyWrite.insert("/p/");
    }
    ~World()
    {
        Dudo_FreeCtx(watcher);
        Dudo_FreeCtx(ctx);
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
    }

    // Updates come as a linked list. Each is kept as its action, path and value in one string,
    // with "-" for a null value, so that two runs can be compared as plain text.
    static void Heard(void *self, void *, DudoUpdateInfo *u)
    {
        for (; u != NULL; u = u->next) {
            ((World *)self)
                ->heard.push_back(std::to_string(u->action) + " " + u->path + " " +
                                  (u->value == NULL ? "-" : u->value));
        }
    }

    // Every stored node, with its version, every change the watcher heard, and every list
    // the mount's connection was handed.
    std::vector<std::string> Seen()
    {
        // Delivery comes first because it is what fills heard, which the next line copies.
        Dudo_DeliverCallbacks(watcher);
        std::vector<std::string> seen = heard;
        OffRBTree *tuples = DudoDbTuples(db);
        for (OffRBTreeNode *n = OffRBTree_First(tuples); n != NULL; n = OffRBTree_Next(tuples, n)) {
            DudoTuple *t = DudoTupleOf(db, n);
            const char *value = DudoTupleValue(db, t);
            // A node /s/ holding x at version 2 becomes "/s/=x@2". With the version in the text, a
            // run that wrote a node once more than the other would differ.
            seen.push_back(std::string(OffRBTree_Key(tuples, n)) + "=" +
                           (t->isSet && value != NULL ? value : "<unset>") + "@" +
                           std::to_string(t->version));
        }
        for (const std::string &root : FakeCnxLayer::commitRoots) {
            seen.push_back("remote " + root);
        }
        // Makes the runs differ if one asks the policy more often than the other, even where both
        // get the same answer.
        seen.push_back("policy checks " + std::to_string(policy.checks));
        return seen;
    }
};

// A set outside a transaction commits in one hold of the lock, most often without an entry
// in the transaction; whatever it meets, it ends as the same set in a transaction of the
// caller's, checked by the same rules, seen by the same watchers.
TEST_F(CnxOpsTest, ASetInItsOwnTransactionEndsAsInOneOfTheCallers)
{
    using Write = std::function<DudoRet(DudoCtxH, const char *, const char *)>;
    struct Case {
        const char *name;
        std::function<void(World &)> before;
        // Gets the way of writing as an argument, so one case can run both with a bare set and
        // with a set wrapped in a transaction.
        std::function<DudoRet(World &, const Write &)> op;
        DudoRet expected;
    };
    auto set = [](const char *path, const char *value) {
        return [=](World &w, const Write &write) { return write(w.ctx, path, value); };
    };
    auto none = [](World &) {};
    auto stored = [](std::vector<std::pair<const char *, const char *>> values) {
        // Takes its own copy of the list, since it runs long after stored has returned. The
        // ASSERT_ in it leaves only this lambda.
        return [=](World &w) {
            for (const auto &[path, value] : values) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(w.ctx, path, value));
            }
        };
    };
    const Case cases[] = {
        {"a new node", none, set("/s", "x"), DUDO_S_OK},
        {"a stored node", stored({{"/s", "old"}}), set("/s", "x"), DUDO_S_OK},
        {"an unset node", stored({{"/s", "old"}}),
         [](World &w, const Write &) { return Dudo_Unset(w.ctx, "/s"); }, DUDO_S_OK},
        {"a mounted path", none, set("/m/v", "x"), DUDO_S_OK},
        {"a policy that lets it", [](World &w) { Dudo_SetSecPolicy(w.db, w.policy.policy()); },
         set("/s", "x"), DUDO_S_OK},
        {"a policy that refuses it",
         [](World &w) {
             Dudo_SetSecPolicy(w.db, w.policy.policy());
             // Replaces the World's context with one for alice. The loop below keeps the old one
             // aside and puts it back.
             ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(w.db, "alice", &w.ctx));
         },
         set("/p", "x"), DUDO_E_ACCESS_DENIED},
        {"a value of the wrong type", none, set("/n", "many"), DUDO_E_TYPE_MISMATCH},
        {"no schema", none, set("/nowhere", "x"), DUDO_E_NO_SCHEMA},
        {"a branch the one-of refuses", stored({{"/o", "a"}}), set("/o/b/y", "x"),
         DUDO_E_ONEOF_VIOLATION},
        {"a branch the one-of selects", stored({{"/o", "a"}}), set("/o/a/x", "x"), DUDO_S_OK},
        {"a one-of switched", stored({{"/o", "a"}, {"/o/a/x", "x"}}), set("/o", "b"), DUDO_S_OK},
        {"a new array element", none, set("/e/#3/v", "x"), DUDO_S_OK},
        {"a reference given absolute", stored({{"/e/#3/v", "x"}}), set("/r", "/e/#3/"), DUDO_S_OK},
        {"a set read back in an open transaction", stored({{"/s", "old"}}),
         [](World &w, const Write &write) {
             // This transaction is committed before the write under test, so that write starts
             // with none open, on a context that has already had one. /s goes from old to x and
             // then to y.
             EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(w.ctx));
             EXPECT_EQ(DUDO_S_OK, Dudo_Set(w.ctx, "/s", "x"));
             char buf[8] = "";
             EXPECT_EQ(DUDO_S_OK, Dudo_Get(w.ctx, "/s", buf, sizeof buf));
             EXPECT_STREQ("x", buf);
             EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(w.ctx, TRUE));
             return write(w.ctx, "/s", "y");
         },
         DUDO_S_OK},
    };
    Write alone = [](DudoCtxH ctx, const char *path, const char *value) {
        return Dudo_Set(ctx, path, value);
    };
    Write wrapped = [](DudoCtxH ctx, const char *path, const char *value) {
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        DudoRet ret = Dudo_Set(ctx, path, value);
        // Only negative results are failures. The transaction is then dropped and the set's own
        // error returned, so the result of ending it can't hide that error.
        if (ret < 0) {
            Dudo_EndTransaction(ctx, FALSE);
            return ret;
        }
        return Dudo_EndTransaction(ctx, TRUE);
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen[2];
        for (int i = 0; i < 2; i++) {
            FakeCnxLayer::commitRoots.clear();
            // Each run gets a fresh database, so versions and policy checks start out equal and
            // any difference comes from the way of writing.
            World w;
            DudoCtxH own = w.ctx;
            c.before(w);
            w.heard.clear();
            EXPECT_EQ(c.expected, c.op(w, i == 0 ? alone : wrapped));
            // Neither way may leave a transaction open, even where the set was refused.
            EXPECT_EQ(1, Dudo_NotInTransaction(w.ctx));
            seen[i] = w.Seen();
            // The destructor frees only the context in ctx. One that a case put there is freed
            // here, and the World's own goes back for the destructor to free.
            if (w.ctx != own) {
                Dudo_FreeCtx(w.ctx);
                w.ctx = own;
            }
        }
        // Index 1 is the wrapped run, which serves as the expected side, and index 0 is the bare
        // set.
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_FALSE(seen[0].empty());
    }
}

}  // namespace
