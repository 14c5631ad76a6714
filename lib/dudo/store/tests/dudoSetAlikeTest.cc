#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "dudoCtx.h"
#include "dudoTestSupport.h"
#include "mempool.h"

namespace {

// A random path of bytes that matter to schema paths: separators, "#" and two others.
std::string RandomPath(std::mt19937 &random)
{
    static const char kBytes[] = "/#a1";
    std::string path = "/";
    for (size_t n = random() % 12; n > 0; n--) {
        path += kBytes[random() % 4];
    }
    return path;
}

std::string SchemaPathOf(const std::string &path)
{
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_GetSchemaPath(path.c_str(), buf)) << path;
    return buf;
}

// A key taken with any element in view holds only for paths of its schema path, the plain
// look-up's judging; and for the raw list's paths that differ in their element's key.
TEST(SchemaKeyTest, AKeyOfAnyElementHoldsOnlyForItsSchemaPath)
{
    DudoDbH db;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    std::mt19937 random(285);
    DudoDbLock(db);
    int held = 0;
    for (int i = 0; i < 20000; i++) {
        std::string taken = RandomPath(random);
        std::string path = random() % 2 ? RandomPath(random) : taken;
        // Most pairs that should hold differ in one element's key only.
        size_t hash = taken.rfind('#');
        if (path == taken && hash != std::string::npos) {
            size_t slash = taken.find('/', hash);
            size_t end = slash == std::string::npos ? taken.size() : slash;
            path = taken.substr(0, hash + 1) + std::string(random() % 3, "1a"[random() % 2]) +
                   taken.substr(end);
        }
        DudoSchemaKey key = {};
        ASSERT_FALSE(DudoSchemaKeyHolds(db, taken.data(), taken.size(), &key, true));
        bool holds = DudoSchemaKeyHolds(db, path.data(), path.size(), &key, true);
        bool same = SchemaPathOf(taken) == SchemaPathOf(path);
        if (holds) {
            held++;
            EXPECT_TRUE(same) << taken << " " << path;
        }
    }
    EXPECT_GT(held, 5000);

    // The raw list's form: the same bytes around the element, its key of one component.
    const struct {
        const char *taken;
        const char *path;
        bool holds;
    } cases[] = {
        {"/r/#1/key/", "/r/#2f/key/", true},
        {"/r/#1/key/", "/r/#/key/", true},
        {"/r/#1/key/", "/r/#1/value/", false},
        {"/r/#1/key/", "/r/##1/key/", false},
        {"/r/#1/key/", "/r/#1/x/key/", false},
        {"/r/#1/key/", "/q/#1/key/", false},
        {"/r/#1/key/", "/r/#1/key", false},
        {"/a/#1/r/#1/k/", "/a/#1/r/#9/k/", true},
        {"/a/#1/r/#1/k/", "/a/#2/r/#1/k/", false},
        {"/r/x#1/k/", "/r/x#22/k/", true},
        {"/r/#1/k/", "/r/#1#2/k/", true},
        {"/r/key/", "/r/key/", true},
        {"/r/key/", "/r/kez/", false},
    };
    for (const auto &c : cases) {
        DudoSchemaKey key = {};
        DudoSchemaKeyHolds(db, c.taken, strlen(c.taken), &key, true);
        EXPECT_EQ(c.holds, (bool)DudoSchemaKeyHolds(db, c.path, strlen(c.path), &key, true))
            << c.taken << " " << c.path;
    }
    DudoDbUnlock(db);
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
}

// What a set through a hint must leave as the plain set does.
struct Outcome {
    DudoRet ret;
    std::vector<std::string> log;
    bool operator==(const Outcome &o) const { return ret == o.ret && log == o.log; }
};

// Two fresh databases of one schema: elements holding a one-of, nested elements and
// cross-references, one of them inside the element, with nodes declared below them. One takes
// plain sets, the other sets through hints.
class SetAlikeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Side &side : sides) {
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&side.db));
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(side.db, &side.ctx));
            DudoDbH db = side.db;
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/key/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/value/", DUDO_TYPE_INT, "0"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/o/", DUDO_TYPE_ONEOF));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/o/a/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/o/b/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/o/a/n/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/sub/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/sub/#/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/sub/#/leaf/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/link/", DUDO_TYPE_XREF, NULL, 1, "/r/#/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/ref/", DUDO_TYPE_XREF, NULL, 1, "/r/#/"));
            // Nodes declared below a reference are reached through it.
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/#/link/key/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/fix/", DUDO_TYPE_XREF, NULL, 1, "/r/#1/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/fix/key/", DUDO_TYPE_STR));
        }
    }
    void TearDown() override
    {
        for (Side &side : sides) {
            Dudo_FreeCtx(side.ctx);
            EXPECT_EQ(0, Dudo_ReleaseDb(side.db));
        }
    }

    // Each tuple's path and value.
    static std::vector<std::string> Contents(DudoDbH db)
    {
        std::vector<std::string> contents;
        DudoDbLock(db);
        OffRBTree *tuples = DudoDbTuples(db);
        for (OffRBTreeNode *n = OffRBTree_First(tuples); n != NULL; n = OffRBTree_Next(tuples, n)) {
            const char *value = DudoTupleValue(db, DudoTupleOf(db, n));
            contents.push_back(std::string(OffRBTree_Key(tuples, n)) + "=" +
                               (value == NULL ? "<none>" : value));
        }
        DudoDbUnlock(db);
        return contents;
    }

    template <class Op>
    static Outcome Run(Op op)
    {
        LogCapture log;
        DudoRet ret = op();
        return {ret, log.lines()};
    }

    // Both sides' outcome of op, which they must share.
    template <class Op>
    void Both(const std::string &what, Op op)
    {
        Outcome plain = Run([&] { return op(sides[0].ctx, (DudoSetHint *)NULL); });
        Outcome alike = Run([&] { return op(sides[1].ctx, &hint(what)); });
        ASSERT_EQ(plain.ret, alike.ret) << what;
        ASSERT_EQ(plain.log, alike.log) << what;
    }

    // The caller's hint for the form of a path: one of its own, or one for all when shared.
    DudoSetHint &hint(const std::string &form) { return shared ? hints[0] : hints[Form(form)]; }
    static size_t Form(const std::string &path)
    {
        return std::hash<std::string>()(SchemaPathOf(path[0] == '/' ? path : "/" + path)) % 8;
    }

    // Random sets of the schema's paths and of others, through plain sets on one side and
    // hints on the other; a few in transactions, from a current path, after schema changes.
    void Differ(uint32 seed)
    {
        static const char *const kForms[] = {
            "/r/#K/key",         "/r/#K/value", "/r/#K/o",        "/r/#K/o/a/n", "/r/#K/o/b",
            "/r/#K/sub/#K/leaf", "/r/#K/link",  "/r/#K/link/key", "/ref",        "/ref/value",
            "/r/#K/later",       "/r/#K/key/",  "/r/##/key",      "/r/#K#K/key", "key",
            "../#K/key",         "o/a/n",       "/r/#K/missing",  "/q/#K/key",   "/fix/key",
        };
        static const char *const kValues[] = {"x", "7", "a", "b", "", "/r/#1/", "/r/#2/"};
        std::mt19937 random(seed);
        bool inTxn = false;
        for (int step = 0; step < 3000; step++) {
            std::string path = kForms[random() % (sizeof kForms / sizeof *kForms)];
            for (size_t at; (at = path.find('K')) != std::string::npos;) {
                static const char *const kKeys[] = {"1", "2", "2f", "", "10a"};
                path.replace(at, 1, kKeys[random() % 5]);
            }
            const char *value = kValues[random() % (sizeof kValues / sizeof *kValues)];
            Both(path, [&](DudoCtxH ctx, DudoSetHint *h) {
                return h == NULL ? Dudo_Set(ctx, path.c_str(), value)
                                 : Dudo_SetAlike(ctx, path.c_str(), value, h);
            });
            switch (random() % 64) {
                case 0:
                    Both("txn", [&](DudoCtxH ctx, DudoSetHint *) {
                        return inTxn ? Dudo_EndTransaction(ctx, TRUE) : Dudo_BeginTransaction(ctx);
                    });
                    inTxn = !inTxn;
                    break;
                case 1: {
                    const char *current = random() % 2 ? "/r/#1/" : "/";
                    Both("current", [&](DudoCtxH ctx, DudoSetHint *) {
                        return Dudo_SetCurrentPath(ctx, current);
                    });
                    break;
                }
                case 2:
                    if (step > 1500) {
                        // The schema grows: a hint taken before must give the node just made.
                        for (Side &side : sides) {
                            Declare(side.db, "/r/#/later/", DUDO_TYPE_STR);
                        }
                    }
                    break;
            }
        }
        if (inTxn) {
            Both("txn", [](DudoCtxH ctx, DudoSetHint *) { return Dudo_EndTransaction(ctx, TRUE); });
        }
        EXPECT_EQ(Contents(sides[0].db), Contents(sides[1].db));
        EXPECT_GT(Contents(sides[0].db).size(), 20u);
    }

    struct Side {
        DudoDbH db = NULL;
        DudoCtxH ctx = NULL;
    } sides[2];
    bool shared = false;
    DudoSetHint hints[8] = {};
};

TEST_F(SetAlikeTest, SetsThroughAHintPerFormAreThePlainSets)
{
    Differ(1);
}

TEST_F(SetAlikeTest, SetsThroughOneHintForPathsOfEveryFormAreThePlainSets)
{
    shared = true;
    Differ(2);
}

// The raw list's two forms, each through its hint: the hint's node is taken for the other
// keys, and a path of another form, or of no declared node, is looked up again.
TEST_F(SetAlikeTest, AHintGivesTheNodeOfItsFormOnly)
{
    DudoCtxH ctx = sides[1].ctx;
    DudoSetHint key = {};
    DudoSetHint value = {};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#1/key", "a", &key));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#1/value", "1", &value));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#2/key", "b", &key));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_SetAlike(ctx, "/r/#2/value", "b", &value));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_SetAlike(ctx, "/r/#3/value", "x", &key));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_SetAlike(ctx, "/r/#3/later", "x", &key));
    ASSERT_EQ(DUDO_S_OK, Declare(sides[1].db, "/r/#/later/", DUDO_TYPE_STR));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#4/later", "x", &key));
    EXPECT_EQ((std::vector<std::string>{"/r/#1/key/=a", "/r/#1/value/=1", "/r/#2/key/=b",
                                        "/r/#4/later/=x"}),
              Contents(sides[1].db));
}

// A hint taken in one database gives nothing in another, though both schemas stand at the
// same count of changes and each keeps a string node where the other keeps the hint's.
TEST(SetAlikeTwoDbTest, AHintTakenInOneDatabaseIsNotTakenInAnother)
{
    DudoDbH dbs[2];
    DudoCtxH ctxs[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&dbs[i]));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(dbs[i], &ctxs[i]));
        for (const char *p : {"/r/", "/r/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(dbs[i], p));
        }
        const char *str = i == 0 ? "/r/#/key/" : "/r/#/abc/";
        const char *number = i == 0 ? "/r/#/abc/" : "/r/#/key/";
        ASSERT_EQ(DUDO_S_OK, Declare(dbs[i], str, DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(dbs[i], number, DUDO_TYPE_INT, "0"));
    }
    DudoSetHint hint = {};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetAlike(ctxs[0], "/r/#1/key", "a", &hint));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_SetAlike(ctxs[1], "/r/#2/key", "a", &hint));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetAlike(ctxs[1], "/r/#3/key", "3", &hint));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetAlike(ctxs[0], "/r/#4/key", "b", &hint));
    for (int i = 0; i < 2; i++) {
        Dudo_FreeCtx(ctxs[i]);
        EXPECT_EQ(0, Dudo_ReleaseDb(dbs[i]));
    }
}

// Paths of every length up to the longest a path may be, with their element early, late or
// missing: the set through a hint ends as the plain set does, its hint taken from such a path
// first and then from one of its form.
TEST(SetAlikeLengthTest, LongPathsSetThroughAHintAsPlainly)
{
    DudoDbH dbs[2];
    DudoCtxH ctxs[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&dbs[i]));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(dbs[i], &ctxs[i]));
        ASSERT_EQ(DUDO_S_OK, Declare(dbs[i], "/r/"));
        ASSERT_EQ(DUDO_S_OK, Declare(dbs[i], "/r/#/"));
    }
    const struct {
        const char *head;  // then "a" bytes, the path's own "/"s every 50 of them
        const char *tail;
    } forms[] = {
        {"/r/", ""},
        {"/r/#1/", ""},
        {"/r/", "/#1"},
        {"/r/#", ""},
    };
    for (const auto &form : forms) {
        for (size_t len = 100; len <= DUDO_PATH_BUF_SIZE + 1; len += 7) {
            std::string path = form.head;
            while (path.size() + strlen(form.tail) < len) {
                path += path.size() % 50 == 0 ? '/' : 'a';
            }
            path += form.tail;
            SCOPED_TRACE(path);
            DudoSetHint hint = {};
            for (int again = 0; again < 2; again++) {
                LogCapture plainLog;
                DudoRet plain = Dudo_Set(ctxs[0], path.c_str(), "x");
                std::vector<std::string> plainLines = plainLog.lines();
                LogCapture alikeLog;
                DudoRet alike = Dudo_SetAlike(ctxs[1], path.c_str(), "x", &hint);
                EXPECT_EQ(plain, alike);
                EXPECT_EQ(plainLines, alikeLog.lines());
            }
        }
    }
    for (int i = 0; i < 2; i++) {
        Dudo_FreeCtx(ctxs[i]);
        EXPECT_EQ(0, Dudo_ReleaseDb(dbs[i]));
    }
}

// A database made again in the pool of one destroyed, at the same place and the same count of
// schema changes, does not take the hint the first left: its node of the hint's form is not
// the record the hint kept.
TEST(SetAlikeTwoDbTest, AHintOfADestroyedDatabaseIsNotTakenByOneMadeAgain)
{
    static std::vector<uint64> block(1 << 19);
    MemPool pool;
    ASSERT_TRUE(MemPool_InitHeap(&pool, block.data(), block.size() * sizeof(uint64), NULL));
    DudoSetHint hint = {};
    DudoDbH first = NULL;
    for (int i = 0; i < 2; i++) {
        DudoDbH db;
        DudoCtxH ctx;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&pool, NULL, &db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        for (const char *p : {"/r/", "/r/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        const char *str = i == 0 ? "/r/#/key/" : "/r/#/abc/";
        const char *number = i == 0 ? "/r/#/abc/" : "/r/#/key/";
        ASSERT_EQ(DUDO_S_OK, Declare(db, str, DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, number, DUDO_TYPE_INT, "0"));
        if (i == 0) {
            first = db;
            ASSERT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#1/key", "a", &hint));
        } else {
            ASSERT_EQ(first, db) << "the pool gave the second database another place";
            EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_SetAlike(ctx, "/r/#2/key", "a", &hint));
            EXPECT_EQ(DUDO_S_OK, Dudo_SetAlike(ctx, "/r/#3/key", "3", &hint));
        }
        Dudo_FreeCtx(ctx);
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
    }
}

}  // namespace
