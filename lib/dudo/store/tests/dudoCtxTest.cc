#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dudoPath.h"
#include "dudoReadView.h"
#include "dudoTestSupport.h"

namespace {

class CtxTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/a/", "/a/#/", "/a/#/x/", "/a/##/", "/b/", "/b/#/", "/vm/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/", DUDO_TYPE_INT, "7"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/flag/", DUDO_TYPE_BOOL, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/u/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/bin/", DUDO_TYPE_BINARY));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/x/v/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/w/", DUDO_TYPE_STR));
    }

    // The transaction map as "<action><isSet> <path>" lines.
    std::vector<std::string> TxnEntries(DudoCtxH from)
    {
        std::vector<std::string> entries;
        OffRBTree *txn = DudoCtxTxnTree(from);
        for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
            DudoTxnEntry *e = DudoTxnEntryOf(from, n);
            entries.push_back(std::to_string(e->action) + std::to_string(e->isSet) + " " +
                              OffRBTree_Key(txn, n));
        }
        return entries;
    }
};

TEST_F(CtxTest, APathOfTheLengthLimitResolvesAndALongerOneIsRefusedEverywhere)
{
    std::string name(DUDO_PATH_MAX_LEN - 4, 'z');  // "/a/" + name + "/" = 253 characters
    std::string tooLong = name + "z";
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/a/"));
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, name.c_str(), buf));
    EXPECT_EQ((size_t)DUDO_PATH_MAX_LEN, strlen(buf));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Set(ctx, name.c_str(), "v"));

    const char *p = tooLong.c_str();
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_GetAbsPath(ctx, p, buf));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_Set(ctx, p, "v"));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_Get(ctx, p, buf, sizeof buf));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_Unset(ctx, p));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_TestEqual(ctx, p, "v"));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_IsUnset(ctx, p));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_SetCurrentPath(ctx, p));
    std::string absolute = "/" + std::string(DUDO_PATH_MAX_LEN, 'q');
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_Set(ctx, absolute.c_str(), "v"));

    // Absolute paths at the limit, with and without their last "/", and one byte over it.
    struct Case {
        std::string path;
        DudoRet set;
    };
    const std::string atLimit = "/a/" + name;  // 253 characters with its "/"
    for (const Case &c : std::vector<Case>{{atLimit, DUDO_E_NO_SCHEMA},
                                           {atLimit + "/", DUDO_E_NO_SCHEMA},
                                           {atLimit + "z", DUDO_E_INVALID_PATH},
                                           {atLimit + "z/", DUDO_E_INVALID_PATH}}) {
        EXPECT_EQ(c.set, Dudo_Set(ctx, c.path.c_str(), "v")) << c.path.size();
        EXPECT_EQ(c.set, Dudo_Get(ctx, c.path.c_str(), buf, sizeof buf)) << c.path.size();
    }
}

TEST_F(CtxTest, NewArrayIndicesShareOneCounterAndSkipTakenKeys)
{
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "a/#", buf));
    EXPECT_STREQ("a/#1/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "b/#", buf));
    EXPECT_STREQ("b/#2/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "a/##", buf));
    EXPECT_STREQ("a/##3/", buf);

    // #4 is stored and #5 is set in the open transaction: both are skipped.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#4/w", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#5/w", "y"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/b/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "/a/#", buf));
    EXPECT_STREQ("../a/#6/", buf);
    // An element unset in the transaction is free again.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#4/"));
    db->_db->nextArrayKey = 3;
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "/a/#", buf));
    EXPECT_STREQ("../a/#4/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));

    db->_db->nextArrayKey = 8;
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "/a/#", buf));
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "/a/#", buf));
    EXPECT_STREQ("../a/#a/", buf);
}

// The candidate #5 against what the store and an open transaction hold, the transaction's
// entries made in the order given (the last made is where its searches start): taken when
// an entry below it is set or a tuple is stored below it, free when its own entry unsets it
// and nothing below is set again, or when what lies below it is only read.
TEST_F(CtxTest, ANewElementSkipsACandidateHeldBelowItWhereverItsEntriesLie)
{
    struct Case {
        const char *name;
        std::vector<const char *> stored;
        // "s" sets, "u" unsets, "g" reads the path in the transaction.
        std::vector<std::pair<const char *, const char *>> ops;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"nothing held", {}, {}, "a/#5/"},
        {"stored below", {"/a/#5/w"}, {}, "a/#6/"},
        {"set right after the last entry made", {}, {{"s", "/a/#5/w"}, {"s", "/a/#4/w"}}, "a/#6/"},
        {"set two entries after it",
         {},
         {{"s", "/a/#5/w"}, {"s", "/a/#4/x/v"}, {"s", "/a/#4/w"}},
         "a/#6/"},
        {"set three entries after it",
         {},
         {{"s", "/a/#5/w"}, {"s", "/a/#4/x/v"}, {"s", "/a/#4/w"}, {"s", "/a/#3/w"}},
         "a/#6/"},
        {"set before the last entry made", {}, {{"s", "/a/#5/w"}, {"s", "/a/#9/w"}}, "a/#6/"},
        {"set below a read", {}, {{"s", "/a/#5/x/v"}, {"g", "/a/#5/w"}, {"s", "/a/#4/w"}}, "a/#6/"},
        {"only read below", {}, {{"s", "/a/#4/w"}, {"g", "/a/#5/w"}, {"g", "/a/#5/x/v"}}, "a/#5/"},
        {"a longer key that begins alike",
         {"/a/#50/w"},
         {{"s", "/a/#4/w"}, {"s", "/a/#51/w"}},
         "a/#5/"},
        {"the last entry made the last of all", {}, {{"s", "/a/#4/w"}}, "a/#5/"},
        {"unset in the transaction", {"/a/#5/w"}, {{"s", "/a/#4/w"}, {"u", "/a/#5/"}}, "a/#5/"},
        {"unset and set below again",
         {"/a/#5/w"},
         {{"u", "/a/#5/"}, {"s", "/a/#5/x/v"}, {"s", "/a/#4/w"}},
         "a/#6/"},
    };
    char buf[DUDO_PATH_BUF_SIZE];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        for (const char *path : c.stored) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path, "v"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[op, path] : c.ops) {
            DudoRet ret = op[0] == 's'   ? Dudo_Set(ctx, path, "v")
                          : op[0] == 'u' ? Dudo_Unset(ctx, path)
                                         : Dudo_Get(ctx, path, buf, sizeof buf);
            ASSERT_GE(ret, 0) << op << " " << path;
        }
        db->_db->nextArrayKey = 4;
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "/a/#", buf));
        EXPECT_STREQ(c.expected, buf);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    }
}

// The path handed back, relative to the current path, and the array paths refused: a path
// that has no parent before the counter moves, a new element's path over the limit after, and
// the warning names the joined path, or the path given when it does not join.
TEST_F(CtxTest, ANewElementsPathIsRelativeToTheCurrentPathAndTooLongOnesAreRefused)
{
    const uint64 kLast = 0xfffffffffffffffe;  // the next key takes sixteen digits
    // An element of "/" + name + "/#" + key + "/" is 253 characters long for a key of one
    // digit, and for one of sixteen.
    const std::string one(248, 'h');
    const std::string sixteen(233, 'h');
    struct Case {
        const char *current;
        std::string array;
        uint64 counter;
        DudoRet ret;
        std::string out;  // the path handed back, or the one the warning names
        bool counted;     // the counter moved on
    };
    const std::vector<Case> cases = {
        {"/", "a/#", 0, DUDO_S_OK, "a/#1/", true},
        {"/a/", "#", 0, DUDO_S_OK, "#1/", true},
        {"/a/", "##/", 0, DUDO_S_OK, "##1/", true},
        {"/a/", "#x", 0, DUDO_S_OK, "#1/", true},
        {"/a/", "##x", 0, DUDO_S_OK, "##1/", true},
        {"/b/", "/a/#", 0, DUDO_S_OK, "../a/#1/", true},
        // The element itself, and an element whose key begins with the current one's.
        {"/a/#1/", "/a/#", 0, DUDO_S_OK, "", true},
        {"/a/#1/", "/a/#", 0xf, DUDO_S_OK, "../#10/", true},
        {"/a/#1/x/", "/a/#", 1, DUDO_S_OK, "../../#2/", true},
        {"/", "/" + one + "/#", 0, DUDO_S_OK, one + "/#1/", true},
        {"/", "/" + one + "h/#", 0, DUDO_E_INVALID_PATH, "/" + one + "h/#/", true},
        {"/", "/" + sixteen + "/#", kLast, DUDO_S_OK, sixteen + "/#ffffffffffffffff/", true},
        {"/", "/" + sixteen + "h/##", kLast, DUDO_E_INVALID_PATH, "/" + sixteen + "h/##/", true},
        {"/", "/" + one + "/#", kLast, DUDO_E_INVALID_PATH, "/" + one + "/#/", true},
        {"/", "/" + one + "hh/#", 0, DUDO_E_INVALID_PATH, "/" + one + "hh/#", false},
        {"/a/", "/", 0, DUDO_E_INVALID_PATH, "/", false},
        {"/a/", "..", 0, DUDO_E_INVALID_PATH, "/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.array);
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, c.current));
        db->_db->nextArrayKey = c.counter;
        char buf[DUDO_PATH_BUF_SIZE];
        LogCapture log;
        ASSERT_EQ(c.ret, Dudo_NewArrayIndex(ctx, c.array.c_str(), buf));
        if (c.ret == DUDO_S_OK) {
            EXPECT_EQ(c.out, buf);
        } else {
            EXPECT_TRUE(log.contains("Dudo_NewArrayIndex failed: " + c.out + " (" +
                                     Dudo_GetErrorText(c.ret) + ")\n"));
        }
        EXPECT_EQ(c.counter + (c.counted ? 1 : 0), db->_db->nextArrayKey);
    }
}

TEST_F(CtxTest, AnUnsetNodeReadsItsDefault)
{
    char buf[8];
    EXPECT_EQ(DUDO_S_FALSE, Dudo_Get(ctx, "/n", buf, sizeof buf));
    EXPECT_STREQ("7", buf);
    int32 n = 0;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, "/n", &n));
    EXPECT_EQ(7, n);
    EXPECT_EQ(DUDO_S_OK, Dudo_TestEqual(ctx, "/s", ""));
    EXPECT_EQ(DUDO_S_OK, Dudo_TestEqual(ctx, "/s", NULL));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_TestEqual(ctx, "/n", "8"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "/n"));
    EXPECT_EQ("<unset>", Get("/s"));
}

TEST_F(CtxTest, AValueMustFitTheCallersBuffer)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "abc"));
    char buf[4];
    EXPECT_EQ(DUDO_E_BUFFER_TOO_SMALL, Dudo_Get(ctx, "/s", buf, 3));
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(ctx, "/s", buf, 4));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_Get(ctx, "/s", buf, -1));
    EXPECT_EQ(DUDO_S_OK, Dudo_IsUnset(ctx, "/s"));
}

TEST_F(CtxTest, IntegerTextsConvertWithinThe32BitRange)
{
    const struct {
        const char *text;
        DudoRet ret;
        int32 value;
    } cases[] = {
        {"4294967296", DUDO_E_TYPE_MISMATCH, 0},
        {"4294967295", DUDO_S_OK, -1},
        {"-5", DUDO_S_OK, -5},
        {"-2147483648", DUDO_S_OK, INT32_MIN},
        {"-2147483649", DUDO_E_TYPE_MISMATCH, 0},
        {"-4294967296", DUDO_E_TYPE_MISMATCH, 0},
        {"12abc", DUDO_S_OK, 12},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/n", c.text));
        int32 value = 0;
        EXPECT_EQ(c.ret, Dudo_GetInt(ctx, "/n", &value)) << c.text;
        if (c.ret == DUDO_S_OK) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_SetUint64(ctx, "/n", UINT64_MAX));
    uint64 big = 0;
    uint32 small = 0;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetUint64(ctx, "/n", &big));
    EXPECT_EQ(UINT64_MAX, big);
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_GetUint(ctx, "/n", &small));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, "/n", -3));
    EXPECT_EQ("-3", Get("/n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "none"));
    int64 wide = 0;
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_GetInt64(ctx, "/s", &wide));
}

TEST_F(CtxTest, TypedValuesRoundTrip)
{
    Bool flag = FALSE;
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, "/flag", TRUE));
    EXPECT_EQ("1", Get("/flag"));
    EXPECT_EQ(DUDO_S_OK, Dudo_GetBool(ctx, "/flag", &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, "/flag", "yes"));

    const uint8 bytes[] = {0, 1, 2, 0xff, 0x80};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBinary(ctx, "/bin", bytes, sizeof bytes));
    uint8 out[8];
    size_t size = 2;
    EXPECT_EQ(DUDO_E_BUFFER_TOO_SMALL, Dudo_GetBinary(ctx, "/bin", out, &size));
    EXPECT_GE(size, sizeof bytes);
    size = sizeof out;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetBinary(ctx, "/bin", out, &size));
    ASSERT_EQ(sizeof bytes, size);
    EXPECT_EQ(0, memcmp(bytes, out, size));

    Bool wasSet = TRUE;
    EXPECT_EQ(DUDO_S_OK, Dudo_TestAndSetBool(ctx, "/flag", TRUE, &wasSet));
    EXPECT_FALSE(wasSet);
    EXPECT_EQ(DUDO_S_OK, Dudo_TestAndSetInt(ctx, "/n", 9, &wasSet));
    EXPECT_TRUE(wasSet);
    EXPECT_EQ("9", Get("/n"));
}

TEST_F(CtxTest, OutsideATransactionASetCommitsAtOnceInsideOthersSeeItOnlyAfterCommit)
{
    DudoCtxH other;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "one"));
    EXPECT_EQ("one", Get("/s", other));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "two"));
    EXPECT_EQ("two", Get("/s"));
    EXPECT_EQ("one", Get("/s", other));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("two", Get("/s", other));
    Dudo_FreeCtx(other);
}

TEST_F(CtxTest, UnsettingANodeUnsetsEveryExistingDescendantInOneTransaction)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/x/v", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#2/w", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#3/w", "3"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#3/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
    // Elements without a tuple of their own come in with version 1.
    EXPECT_EQ((std::vector<std::string>{"20 /a/#1/", "20 /a/#1/x/v/", "20 /a/#2/", "20 /a/#2/w/",
                                        "20 /a/#3/", "20 /a/#3/w/"}),
              TxnEntries(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ(nullptr, Tuple("/a/#1/x/v/"));
    EXPECT_EQ(nullptr, Tuple("/a/#2/w/"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "/a/#2/"));
}

TEST_F(CtxTest, AnUnsetReachesWhatIsStoredPendingOrCopiedBelowInAWideDeclaredTree)
{
    // A command array whose element declares many operations, and a copied subtree whose
    // source holds an element.
    for (const char *p : {"/cmd/", "/cmd/#/", "/m/", "/m/val/", "/m/val/e/", "/m/val/e/#/",
                          "/m/req/", "/m/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    const int kOps = 400;
    for (int i = 0; i < kOps; i++) {
        std::string op = "/cmd/#/op" + std::to_string(i) + "/";
        ASSERT_EQ(DUDO_S_OK, Declare(db, op.c_str()));
        for (const char *leaf : {"in/", "out/", "status/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, (op + leaf).c_str(), DUDO_TYPE_STR));
        }
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/e/#/k/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/cmd/#1/op0/in", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/cmd/#1/op399/status", "b"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/val/e/#7/k", "c"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/req/#1/val/e/#7/k", "own"));

    struct Case {
        const char *pending;  // set in the transaction before the unset, or null
        const char *removed;
        std::vector<std::string> entries;
    } cases[] = {
        {nullptr, "/cmd/#1/", {"20 /cmd/#1/", "20 /cmd/#1/op0/in/", "20 /cmd/#1/op399/status/"}},
        {"/cmd/#2/op7/out", "/cmd/#2/", {"20 /cmd/#2/", "20 /cmd/#2/op7/out/"}},
        {nullptr, "/cmd/#1/op0/", {"20 /cmd/#1/op0/in/"}},
        {nullptr, "/cmd/#3/", {"20 /cmd/#3/"}},
        // The source's element shows in the copy: its unset reaches the copy's watchers.
        {nullptr, "/m/req/#2/", {"20 /m/req/#2/", "20 /m/req/#2/val/e/#7/"}},
        {nullptr,
         "/m/req/#1/",
         {"20 /m/req/#1/", "20 /m/req/#1/val/e/#7/", "20 /m/req/#1/val/e/#7/k/"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        if (c.pending != nullptr) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, c.pending, "p"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, c.removed));
        EXPECT_EQ(c.entries, TxnEntries(ctx)) << c.removed;
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/cmd/#1/"));
    EXPECT_EQ(nullptr, Tuple("/cmd/#1/op399/status/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/m/req/#1/"));
    EXPECT_EQ("c", Get("/m/req/#1/val/e/#7/k"));
}

TEST_F(CtxTest, AnUnsetReachesACopyDeclaredAfterAnEarlierUnset)
{
    for (const char *p :
         {"/cp/", "/cp/val/", "/cp/val/e/", "/cp/val/e/#/", "/cp/req/", "/cp/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/cp/val/e/#/k/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/cp/val/e/#4/k", "c"));
    std::vector<std::vector<std::string>> expected = {
        {"20 /cp/req/#1/"},
        {"20 /cp/req/#1/", "20 /cp/req/#1/val/e/#4/"},
    };
    for (const std::vector<std::string> &entries : expected) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/cp/req/#1/"));
        EXPECT_EQ(entries, TxnEntries(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        // From now on the element's "val/" shows the source's.
        ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/cp/req/#/val/", "../../../val"));
    }
}

// The tops of the copied subtrees, which each declaration keeps, are those a search of the
// whole schema finds: a copy's own nodes and a copy of a subtree holding a copy add none, a
// copy that sorts before another or below an array adds its top.
TEST_F(CtxTest, TheCopiesKeptAsTheyAreDeclaredAreThoseTheSchemaHolds)
{
    for (const char *p : {"/k/", "/k/src/", "/k/src/e/", "/k/src/e/#/", "/k/z/", "/k/z/#/",
                          "/k/b/", "/k/y/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/k/src/e/#/v/", DUDO_TYPE_STR));
    auto roots = [this] {  // those below /k/, the database's own beside them
        std::vector<std::string> keys;
        OffRBTree *tree = DudoAt<OffRBTree>(db, db->_db->copyRoots);
        for (OffRBTreeNode *n = OffRBTree_LowerBound(tree, "/k/");
             n != NULL && strncmp(OffRBTree_Key(tree, n), "/k/", 3) == 0;
             n = OffRBTree_Next(tree, n)) {
            keys.push_back(OffRBTree_Key(tree, n));
        }
        return std::make_pair(keys, OffRBTree_Count(tree));
    };
    struct Copy {
        const char *target;
        const char *source;
    };
    for (const Copy &copy : {Copy{"/k/z/#/val/", "../../../src"}, Copy{"/k/b/c/", "../../src"},
                             Copy{"/k/y/two/", "../../b"}}) {
        ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, copy.target, copy.source)) << copy.target;
    }
    const std::vector<std::string> tops = {"/k/b/c/", "/k/y/two/", "/k/z/#/val/"};
    auto kept = roots();
    EXPECT_EQ(tops, kept.first);
    // Found again from the schema tree by the next unset that asks.
    db->_db->copyRootsStale = 1;
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/k/z/#1/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ(0, db->_db->copyRootsStale);
    EXPECT_EQ(kept, roots());
}

// An element unset in a transaction of its own, with a registration watching and without
// one (when the element goes in one record), leaves the same store.
TEST_F(CtxTest, AnElementsUnsetLeavesTheSameStoreWhetherOrNotAnyoneWatches)
{
    for (bool watched : {false, true}) {
        if (watched) {
            ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/a/", DUDO_CB_SUBTREE, (void *)1));
        }
        for (const char *p : {"/a/#1/x/v", "/a/#1/w", "/a/#2/w"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "1"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/w"));  // an unset node in the element
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/"));
        EXPECT_EQ(nullptr, Tuple("/a/#1/x/v/")) << watched;
        EXPECT_EQ(nullptr, Tuple("/a/#1/w/")) << watched;
        EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "/a/#1/")) << watched;
        EXPECT_EQ("1", Get("/a/#2/w")) << watched;
        EXPECT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#9/")) << watched;  // never stored
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/"));
        EXPECT_EQ(nullptr, Tuple("/a/#2/w/")) << watched;
        EXPECT_EQ(nullptr, Tuple("/a/#9/")) << watched;
    }
    EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, "/a/", (void *)1));
}

// The unset of a subtree that holds array elements drops each element whole: with a
// registration watching (node by node) and without one (each element in one record).
TEST_F(CtxTest, AnArraysUnsetLeavesTheSameStoreWhetherOrNotAnyoneWatches)
{
    for (bool watched : {false, true}) {
        if (watched) {
            ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/a/", DUDO_CB_SUBTREE, (void *)1));
        }
        for (const char *p : {"/a/#1/x/v", "/a/#1/w", "/a/#2/w", "/s"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "1"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/w"));  // an unset node in an element
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        for (const char *p : {"/a/#1/x/v/", "/a/#1/x/", "/a/#1/w/", "/a/#2/w/"}) {
            EXPECT_EQ(nullptr, Tuple(p)) << p << " " << watched;
        }
        int32 count = -1;
        ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/a/#/", &count));
        EXPECT_EQ(0, count) << watched;
        EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "/a/#1/")) << watched;
        EXPECT_EQ("1", Get("/s")) << watched;
        // The element comes back as new.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/w", "2"));
        EXPECT_EQ("2", Get("/a/#1/w")) << watched;
        EXPECT_EQ(nullptr, Tuple("/a/#1/x/v/")) << watched;
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
    }
    EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, "/a/", (void *)1));
}

TEST_F(CtxTest, AnUnsetWalksWhatIsStoredNotEveryDeclaredNode)
{
    // An element that declares 10,000 leaves in four levels, one of them stored.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/deep/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/deep/#/"));
    std::vector<std::string> level = {"/deep/#/"};
    for (int depth = 0; depth < 4; depth++) {
        std::vector<std::string> next;
        for (const std::string &parent : level) {
            for (int i = 0; i < 10; i++) {
                next.push_back(parent + "n" + std::to_string(i) + "/");
                ASSERT_EQ(DUDO_S_OK, Declare(db, next.back().c_str(),
                                             depth == 3 ? DUDO_TYPE_STR : DUDO_TYPE_NONE));
            }
        }
        level = std::move(next);
    }
    // A walk of every declared node takes about three seconds here in a sanitizer build.
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 100; i++) {
        std::string element = "/deep/#" + std::to_string(i) + "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "n3/n1/n4/n1").c_str(), "v"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element.c_str()));
        EXPECT_EQ(nullptr, Tuple((element + "n3/n1/n4/n1/").c_str()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(CtxTest, VersionsCountEveryCommittedChangeOfANode)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "b"));
    EXPECT_EQ(2u, Tuple("/s/")->version);
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/s"));
    EXPECT_FALSE(Tuple("/s/")->isSet);
    EXPECT_EQ(3u, Tuple("/s/")->version);
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/s"));  // already unset: no change
    EXPECT_EQ(3u, Tuple("/s/")->version);
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "/s"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "c"));
    EXPECT_EQ(4u, Tuple("/s/")->version);
    EXPECT_EQ("c", Get("/s"));
    // Unsetting what was never stored changes nothing.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/u"));
    EXPECT_EQ(nullptr, Tuple("/u/"));
}

TEST_F(CtxTest, LocalArrayUnsetTouchesOnlyConnectionElementsUnlessForced)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/##5/", NULL));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/##c3_5/", NULL));
    EXPECT_EQ(DUDO_S_OK, Dudo_LocalArrayUnset(ctx, "/a/##5/", FALSE));
    EXPECT_NE(nullptr, Tuple("/a/##5/"));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_LocalArrayUnset(ctx, "/a/#5/", TRUE));
    EXPECT_EQ(DUDO_S_OK, Dudo_LocalArrayUnset(ctx, "/a/##c3_5/", FALSE));
    EXPECT_EQ(nullptr, Tuple("/a/##c3_5/"));
    EXPECT_EQ(DUDO_S_OK, Dudo_LocalArrayUnset(ctx, "/a/##5/", TRUE));
    EXPECT_EQ(nullptr, Tuple("/a/##5/"));
}

class OneofTest : public CtxTest {
protected:
    void SetUp() override
    {
        CtxTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/", DUDO_TYPE_ONEOF));
        for (const char *p : {"/c/sub/", "/c/pub/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/sub/n/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/pub/n/", DUDO_TYPE_STR));
    }
};

TEST_F(OneofTest, ANodeOutsideTheSelectedBranchIsRefused)
{
    LogCapture log;
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/c/sub/n", "x"));
    EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /c/ sub []\n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "sub"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c/sub/n", "x"));
    char buf[8];
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Get(ctx, "/c/pub/n", buf, sizeof buf));
    EXPECT_EQ("x", Get("/c/sub/n"));
}

// A plain set, or a checked one whose node is never held.
DudoRet SetMaybeChecked(DudoCtxH ctx, const char *path, const char *value, bool checked)
{
    return checked ? Dudo_SetUnlessHeld(
                         ctx, path, value,
                         [](void *, DudoRet, const char *, Bool) -> DudoRet { return DUDO_S_OK; },
                         NULL)
                   : Dudo_Set(ctx, path, value);
}

// A one-of "/o/" of branches a and b, where a is an array whose elements hold a one-of m of
// branches x and y.
class NestedOneofTest : public CtxTest {
protected:
    void SetUp() override
    {
        CtxTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/", DUDO_TYPE_ONEOF));
        for (const char *p : {"/o/a/", "/o/a/#/", "/o/b/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/a/#/m/", DUDO_TYPE_ONEOF));
        for (const char *p : {"/o/a/#/m/x/", "/o/a/#/m/y/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/a/#/m/x/leaf/", DUDO_TYPE_STR));
    }
};

// One-ofs nest, through array elements: each enclosing one-of must select the branch, the
// nearest is checked first, and each element has its own selection.
TEST_F(NestedOneofTest, NestedOneofsAreEachChecked)
{
    {
        LogCapture log;
        EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "v"));
        EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /o/a/#k/m/ x []\n"));
        EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#k/m", "x"));
        EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /o/ a []\n"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "v"));
    EXPECT_EQ("v", Get("/o/a/#k/m/x/leaf"));
    LogCapture log;
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#j/m/x/leaf", "w"));
    EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /o/a/#j/m/ x []\n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", "y"));
    char buf[8];
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Get(ctx, "/o/a/#k/m/x/leaf", buf, sizeof buf));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Get(ctx, "/o/a/#k/m/y", buf, sizeof buf));
}

// In one transaction, checks below a one-of follow each change of its selection made since
// the last check, of the nearest one-of and of one above it, and of another element's.
TEST_F(NestedOneofTest, ChecksInOneTransactionFollowEachChangeOfTheSelection)
{
    char buf[8];
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "v"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "w"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#j/m/x/leaf", "w"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", "y"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Get(ctx, "/o/a/#k/m/x/leaf", buf, sizeof buf));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", "x"));
    EXPECT_LE(0, Dudo_Get(ctx, "/o/a/#k/m/x/leaf", buf, sizeof buf));  // unset by the switch
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "z"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/o/a/#k/m"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "z"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// In one transaction, sets below more one-ofs side by side than the checks keep, taken in
// turn, each follow the selection of their own one-of and of the one above it as it stands.
TEST_F(NestedOneofTest, SetsBelowManyOneofsInTurnFollowEachSelection)
{
    const struct {
        const char *path;
        const char *value;
        DudoRet expected;
    } steps[] = {
        {"/o", "a", DUDO_S_OK},
        {"/o/a/#1/m", "x", DUDO_S_OK},
        {"/o/a/#2/m", "x", DUDO_S_OK},
        {"/o/a/#3/m", "x", DUDO_S_OK},
        {"/o/a/#4/m", "x", DUDO_S_OK},
        {"/o/a/#5/m", "x", DUDO_S_OK},
        {"/o/a/#6/m", "y", DUDO_S_OK},
        {"/o/a/#1/m/x/leaf", "1", DUDO_S_OK},
        {"/o/a/#2/m/x/leaf", "2", DUDO_S_OK},
        {"/o/a/#3/m/x/leaf", "3", DUDO_S_OK},
        {"/o/a/#4/m/x/leaf", "4", DUDO_S_OK},
        {"/o/a/#5/m/x/leaf", "5", DUDO_S_OK},
        {"/o/a/#6/m/x/leaf", "6", DUDO_E_ONEOF_VIOLATION},
        {"/o/a/#1/m/x/leaf", "1", DUDO_S_OK},
        {"/o/a/#3/m", "y", DUDO_S_OK},
        {"/o/a/#2/m/x/leaf", "2", DUDO_S_OK},
        {"/o/a/#3/m/x/leaf", "3", DUDO_E_ONEOF_VIOLATION},
        {"/o/a/#4/m/x/leaf", "4", DUDO_S_OK},
        {"/o/a/#6/m", "x", DUDO_S_OK},
        {"/o/a/#6/m/x/leaf", "6", DUDO_S_OK},
        {"/o", "b", DUDO_S_OK},
        {"/o/a/#5/m/x/leaf", "5", DUDO_E_ONEOF_VIOLATION},
        {"/o", "a", DUDO_S_OK},
        {"/o/a/#1/m/x/leaf", "1", DUDO_E_ONEOF_VIOLATION},
        {"/o/a/#1/m", "x", DUDO_S_OK},
        {"/o/a/#1/m/x/leaf", "1", DUDO_S_OK},
        {"/o/a/#2/m/x/leaf", "2", DUDO_E_ONEOF_VIOLATION},
    };
    LogCapture log;
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const auto &step : steps) {
        EXPECT_EQ(step.expected, Dudo_Set(ctx, step.path, step.value)) << step.path;
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("1", Get("/o/a/#1/m/x/leaf"));
    EXPECT_EQ("<unset>", Get("/o/a/#2/m"));
}

// In one transaction, a one-of just set selects its branch for the checks below it that come
// next, set plainly or as a checked set, switched, unset, refused or set again, and as many
// one-ofs set side by side as the checks keep and more.
TEST_F(NestedOneofTest, AOneofSetSelectsItsBranchForTheNextChecks)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/a/#/m/y/leaf/", DUDO_TYPE_STR));
    const DudoRet kRefused = DUDO_E_ONEOF_VIOLATION;
    const struct {
        const char *path;
        const char *value;
        bool checked;  // through Dudo_SetUnlessHeld
        DudoRet expected;
    } steps[] = {
        {"/o", "a", false, DUDO_S_OK},
        {"/o/a/#1/m", "x", false, DUDO_S_OK},
        {"/o/a/#1/m/y/leaf", "1", false, kRefused},
        {"/o/a/#1/m/x/leaf", "1", false, DUDO_S_OK},
        {"/o/a/#2/m", "y", true, DUDO_S_OK},
        {"/o/a/#2/m/x/leaf", "2", true, kRefused},
        {"/o/a/#2/m/y/leaf", "2", true, DUDO_S_OK},
        {"/o/a/#2/m", "x", true, DUDO_S_OK},
        {"/o/a/#2/m/y/leaf", "2", false, kRefused},
        {"/o/a/#2/m/x/leaf", "2", false, DUDO_S_OK},
        {"/o/a/#3/m", "z", false, DUDO_E_TYPE_MISMATCH},
        {"/o/a/#3/m/x/leaf", "3", false, kRefused},
        {"/o/a/#3/m", "x/leaf", false, DUDO_E_TYPE_MISMATCH},
        {"/o/a/#3/m/x/leaf", "3", true, kRefused},
        {"/o/a/#3/m", "y", false, DUDO_S_OK},
        {"/o/a/#4/m", "y", false, DUDO_S_OK},
        {"/o/a/#5/m", "y", false, DUDO_S_OK},
        {"/o/a/#6/m", "x", false, DUDO_S_OK},
        {"/o/a/#7/m", "y", true, DUDO_S_OK},
        {"/o/a/#7/m/y/leaf", "7", false, DUDO_S_OK},
        {"/o/a/#3/m/x/leaf", "3", false, kRefused},
        {"/o/a/#3/m/y/leaf", "3", false, DUDO_S_OK},
        {"/o/a/#6/m/y/leaf", "6", true, kRefused},
        {"/o/a/#6/m/x/leaf", "6", true, DUDO_S_OK},
        {"/o", "b", false, DUDO_S_OK},
        {"/o/a/#7/m/y/leaf", "7", false, kRefused},
        {"/o", "a", false, DUDO_S_OK},
        {"/o/a/#7/m/y/leaf", "7", true, kRefused},  // the switch dropped the element's one-of
        {"/o/a/#7/m", "y", false, DUDO_S_OK},
        {"/o/a/#7/m/y/leaf", "7", true, DUDO_S_OK},
    };
    LogCapture log;
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const auto &step : steps) {
        DudoRet ret = SetMaybeChecked(ctx, step.path, step.value, step.checked);
        EXPECT_EQ(step.expected, ret) << step.path << " " << step.value;
    }
    EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /o/a/#1/m/ y [x]\n"));
    EXPECT_TRUE(log.contains("DudoCtxCheckOneof: One-of: /o/a/#2/m/ x [y]\n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/o/a/#1/m"));
    EXPECT_EQ(kRefused, Dudo_Set(ctx, "/o/a/#1/m/x/leaf", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m", "y"));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m/y/leaf", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("1", Get("/o/a/#1/m/y/leaf"));
    EXPECT_EQ(nullptr, Tuple("/o/a/#1/m/x/leaf/"));
    EXPECT_EQ("7", Get("/o/a/#7/m/y/leaf"));
    EXPECT_EQ(nullptr, Tuple("/o/a/#6/m/x/leaf/"));
    // The next transaction keeps nothing of the last one's one-ofs.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(kRefused, Dudo_Set(ctx, "/o/a/#2/m/x/leaf", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// A one-of set to a text that names none of its branches is refused inside a transaction as
// outside one: the branch it selects, stored or set in the transaction, stays whole and is
// what the transaction commits.
TEST_F(NestedOneofTest, ARefusedSwitchKeepsTheSelectedBranch)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m/x/leaf", "stored"));
    const struct {
        const char *path;
        const char *value;
        bool checked;   // through Dudo_SetUnlessHeld
        bool setFirst;  // the element set again in the transaction before
    } cases[] = {
        {"/o", "z", false, false},      {"/o", "z", true, false},
        {"/o", "a/", false, true},      {"/o/a/#1/m", "z", false, false},
        {"/o/a/#1/m", "z", true, true}, {"/o/a/#1/m", "x/leaf", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.value + (c.checked ? " checked" : ""));
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        const char *leaf = c.setFirst ? "in the transaction" : "stored";
        if (c.setFirst) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m/x/leaf", leaf));
        }
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, SetMaybeChecked(ctx, c.path, c.value, c.checked));
        EXPECT_EQ(leaf, Get("/o/a/#1/m/x/leaf"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#2/m", "y"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ("a", Get("/o"));
        EXPECT_EQ("x", Get("/o/a/#1/m"));
        EXPECT_EQ(leaf, Get("/o/a/#1/m/x/leaf"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#1/m/x/leaf", "stored"));
    }
}

// Sets, checked sets and unsets in and around nested one-ofs, many in one transaction, answer
// as each in a transaction of its own answers, and the transaction commits what they leave:
// what the checks keep of the one-ofs set before them holds however the one-ofs change.
TEST(OneofTransactionTest, OneTransactionAnswersAsEachStepAlone)
{
    const char *kSchema[][2] = {
        {"/o/", "oneof"},
        {"/o/a/", ""},
        {"/o/a/#/", ""},
        {"/o/b/", ""},
        {"/o/b/w/", ""},
        {"/o/b/w/leaf/", "str"},
        {"/o/a/#/m/", "oneof"},
        {"/o/a/#/n/", "oneof"},
        {"/o/a/#/m/x/", ""},
        {"/o/a/#/m/y/", ""},
        {"/o/a/#/n/x/", ""},
        {"/o/a/#/n/y/", ""},
        {"/o/a/#/m/x/q/", "oneof"},
        {"/o/a/#/m/x/q/r/", ""},
        {"/o/a/#/m/x/q/s/", ""},
        {"/o/a/#/m/x/leaf/", "str"},
        {"/o/a/#/m/y/leaf/", "str"},
        {"/o/a/#/n/x/leaf/", "str"},
        {"/o/a/#/n/y/leaf/", "str"},
        {"/o/a/#/m/x/q/r/leaf/", "str"},
        {"/o/a/#/m/x/q/s/leaf/", "str"},
    };
    // The one-ofs with the branches they take (the last names none), and the other nodes.
    std::vector<std::pair<std::string, std::vector<const char *>>> oneofs = {
        {"/o", {"a", "b", "z"}}};
    std::vector<std::string> nodes;
    // Seven one-ofs: more than the checks keep.
    for (int e = 1; e <= 2; e++) {
        const std::string element = "/o/a/#" + std::to_string(e) + "/";
        for (const char *oneof : {"m", "n"}) {
            oneofs.push_back({element + oneof, {"x", "y", "x/leaf"}});
        }
        oneofs.push_back({element + "m/x/q", {"r", "s", "z"}});
        for (const char *leaf :
             {"", "m/x/leaf", "m/y/leaf", "n/x/leaf", "n/y/leaf", "m/x/q/r/leaf", "m/x/q/s/leaf"}) {
            nodes.push_back(element + leaf);
        }
    }
    nodes.push_back("/o/b/w/leaf");
    for (const auto &oneof : oneofs) {
        nodes.push_back(oneof.first);
    }
    for (unsigned seed = 1; seed <= 200; seed++) {
        // [0] takes every step in one transaction, [1] each step alone.
        DudoDbH dbs[2];
        DudoCtxH ctxs[2];
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&dbs[k]));
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(dbs[k], &ctxs[k]));
            for (const auto &node : kSchema) {
                const DudoDataType type = strcmp(node[1], "oneof") == 0 ? DUDO_TYPE_ONEOF
                                          : node[1][0] != '\0'          ? DUDO_TYPE_STR
                                                                        : DUDO_TYPE_NONE;
                ASSERT_EQ(DUDO_S_OK, Declare(dbs[k], node[0], type));
            }
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctxs[k], "/o", "a"));
        }
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return (size_t)(random() % n); };
        // Stored first: branches selected and nodes set below them.
        for (int i = 0; i < 20; i++) {
            const auto &oneof = oneofs[1 + pick(oneofs.size() - 1)];
            const char *branch = oneof.second[pick(2)];
            const std::string leaf = oneof.first + "/" + branch + "/leaf";
            for (int k = 0; k < 2; k++) {
                Dudo_Set(ctxs[k], oneof.first.c_str(), branch);
                Dudo_Set(ctxs[k], leaf.c_str(), "stored");
            }
        }
        std::string steps;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctxs[0]));
        for (int step = 0; step < 80; step++) {
            std::string path;
            const char *value = NULL;
            const size_t kind = pick(10);
            if (kind < 5) {
                const auto &oneof = oneofs[pick(oneofs.size())];
                path = oneof.first;
                value = oneof.second[pick(8) == 0 ? 2 : pick(2)];
            } else {
                path = nodes[pick(nodes.size())];
                value = kind < 8 ? "v" : NULL;
            }
            const bool checked = pick(2) == 0;
            DudoRet ret[2];
            for (int k = 0; k < 2; k++) {
                ret[k] = value == NULL ? Dudo_Unset(ctxs[k], path.c_str())
                                       : SetMaybeChecked(ctxs[k], path.c_str(), value, checked);
            }
            steps += path +
                     (value == NULL ? " unset" : std::string(checked ? " := " : " = ") + value) +
                     " -> " + std::to_string(ret[1]) + "\n";
            ASSERT_EQ(ret[1], ret[0]) << "seed " << seed << ":\n" << steps;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctxs[0], TRUE));
        for (const std::string &node : nodes) {
            std::string read[2];
            for (int k = 0; k < 2; k++) {
                char *value = NULL;
                DudoRet ret = Dudo_AllocGet(ctxs[k], NULL, node.c_str(), &value);
                read[k] = std::to_string(ret) + " " + (value == NULL ? "<unset>" : value);
                free(value);
            }
            EXPECT_EQ(read[1], read[0]) << node << ", seed " << seed << ":\n" << steps;
        }
        for (int k = 0; k < 2; k++) {
            Dudo_FreeCtx(ctxs[k]);
            EXPECT_EQ(0, Dudo_ReleaseDb(dbs[k]));
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// A read relative to a current path inside nested one-ofs answers as the same read by its
// absolute path, in every selection of the one-ofs.
TEST_F(NestedOneofTest, RelativeReadsAnswerAsAbsoluteOnes)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/a/#/m/y/leaf/", DUDO_TYPE_STR, "dflt"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/a/#/m/y/bare/", DUDO_TYPE_STR));
    const std::pair<const char *, const char *> reads[] = {
        {"/o/a/#k/m/", "x/leaf"}, {"/o/a/#k/m/", "y/leaf"}, {"/o/a/#k/m/", "y/bare"},
        {"/o/a/#k/", "m/x/leaf"}, {"/o/", "a/#k/m/y/bare"},
    };
    std::set<DudoRet> seen;
    for (const char *selection : {"x", "y", "b"}) {
        SCOPED_TRACE(selection);
        if (strcmp(selection, "b") == 0) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
        } else {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "a"));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m", selection));
            if (strcmp(selection, "x") == 0) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o/a/#k/m/x/leaf", "v"));
            }
        }
        for (const auto &[current, relative] : reads) {
            SCOPED_TRACE(std::string(current) + relative);
            const std::string absolute = std::string(current) + relative;
            char byPath[16] = "";
            char byRelative[16] = "";
            DudoRet expected = Dudo_Get(ctx, absolute.c_str(), byPath, sizeof byPath);
            DudoRet unset = Dudo_IsUnset(ctx, absolute.c_str());
            ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, current));
            EXPECT_EQ(expected, Dudo_Get(ctx, relative, byRelative, sizeof byRelative));
            EXPECT_STREQ(byPath, byRelative);
            EXPECT_EQ(unset, Dudo_IsUnset(ctx, relative));
            ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
            seen.insert(expected);
        }
    }
    // The table reaches a value, an unset node without a default and an unselected branch.
    EXPECT_EQ(1u, seen.count(DUDO_S_OK));
    EXPECT_EQ(1u, seen.count(DUDO_E_ONEOF_VIOLATION));
    EXPECT_GE(seen.size(), 3u);
}

// A branch is a child: path steps name none.
TEST_F(OneofTest, AValueNamingNoChildIsRefused)
{
    for (const char *value : {"..", ".", "none", "sub/n"}) {
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, "/c", value)) << value;
    }
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "sub"));
}

// A branch is checked against the children of the one-of set, wherever the sets before it
// left off: in other elements of its array, deeper in a branch, or at another one-of.
TEST_F(OneofTest, ABranchIsCheckedAgainstTheChildrenOfTheOneofSet)
{
    for (const char *p : {"/e/", "/e/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/e/#/c/", DUDO_TYPE_ONEOF));
    for (const char *p : {"/e/#/c/sub/", "/e/#/c/pub/", "/e/#/other/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/e/#/c/sub/n/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/e/#/other/sub/", DUDO_TYPE_STR));
    const struct {
        const char *path;
        const char *value;
        DudoRet ret;
    } cases[] = {
        {"/e/#1/c", "sub", DUDO_S_OK},
        {"/e/#1/c/sub/n", "v", DUDO_S_OK},
        {"/e/#2/c", "other", DUDO_E_TYPE_MISMATCH},
        {"/e/#2/c", "pub", DUDO_S_OK},
        {"/e/#3/c", "n", DUDO_E_TYPE_MISMATCH},
        {"/e/#3/other/sub", "v", DUDO_S_OK},
        {"/e/#33/c", "..sub", DUDO_E_TYPE_MISMATCH},
        {"/c", "sub", DUDO_S_OK},
        {"/e/#4/c", "sub/n", DUDO_E_TYPE_MISMATCH},
        {"/e/#1/c", "pub", DUDO_S_OK},
        {"/c", "n", DUDO_E_TYPE_MISMATCH},
        {"/e/#4/c", "sub", DUDO_S_OK},
    };
    for (bool inTxn : {false, true}) {
        if (inTxn) {
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        }
        for (const auto &c : cases) {
            EXPECT_EQ(c.ret, Dudo_Set(ctx, c.path, c.value)) << c.path << " " << c.value;
        }
        if (inTxn) {
            ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        }
    }
    EXPECT_EQ("pub", Get("/e/#1/c"));
    EXPECT_EQ("pub", Get("/e/#2/c"));
    EXPECT_EQ("sub", Get("/e/#4/c"));
}

TEST_F(OneofTest, SwitchingTheBranchDropsTheOldOne)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "sub"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c/sub/n", "old"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "pub"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c/pub/n", "new"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("pub", Get("/c"));
    EXPECT_EQ("new", Get("/c/pub/n"));
    ASSERT_NE(nullptr, Tuple("/c/sub/n/"));
    EXPECT_FALSE(Tuple("/c/sub/n/")->isSet);
    // Setting the same branch again keeps its nodes.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "pub"));
    EXPECT_EQ("new", Get("/c/pub/n"));
}

class XrefTest : public CtxTest {
protected:
    void SetUp() override
    {
        CtxTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/name/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/ref/", DUDO_TYPE_XREF, NULL, 1, "/vm/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/cur/", DUDO_TYPE_XREF, NULL, 1, "/vm/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/fixed/", DUDO_TYPE_XREF, NULL, 1, "/s/"));
    }
};

TEST_F(XrefTest, AnXrefIsStoredRelativeAndReadBackAbsolute)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#2/name", "two"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/cur", "/vm/#2/"));
    EXPECT_STREQ("../vm/#2/", DudoTupleValue(db, Tuple("/cur/")));
    EXPECT_EQ("/vm/#2/", Get("/cur"));
    // Paths through the reference reach the target; the reference itself stays addressable.
    EXPECT_EQ("two", Get("/cur/name"));
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, "cur/name", buf));
    EXPECT_STREQ("/vm/#2/name/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/cur"));
    EXPECT_EQ("two", Get("name"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, "/cur", "/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#1/ref", "/vm/#2/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#2/ref", "/vm/#1/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, "/vm/#1/ref/ref/name", buf));
    EXPECT_STREQ("/vm/#1/name/", buf);
}

// After every kind of move, kept or refused, a relative path joins the current path as the
// plain join makes it, in the context and in a clone taking its current path: moves down and
// up, to longer and shorter paths, to and through a cross-reference, into an element a walk
// found.
TEST_F(XrefTest, EachMoveOfTheCurrentPathJoinsRelativePathsToIt)
{
    for (const char *p : {"/a/#1/x/v", "/a/#2/x/v", "/vm/#2/name"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "v"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/cur", "/vm/#2/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#1/ref", "/vm/#2/"));
    const std::string longest = "/a/#" + std::string(DUDO_PATH_MAX_LEN - 5, 'k') + "/";
    enum How { kSet, kEnter };  // kEnter: the first element of the array move names
    const struct {
        How how;
        const char *move;
        DudoRet ret;
        const char *current;
    } cases[] = {
        {kSet, "/a/#1/", DUDO_S_OK, "/a/#1/"},
        {kSet, "x", DUDO_S_OK, "/a/#1/x/"},
        {kSet, "..", DUDO_S_OK, "/a/#1/"},
        {kSet, "../..", DUDO_S_OK, "/"},
        {kSet, "a/#22", DUDO_S_OK, "/a/#22/"},
        {kSet, "/nowhere", DUDO_E_NO_SCHEMA, "/a/#22/"},
        {kSet, "../../../..", DUDO_E_INVALID_PATH, "/a/#22/"},
        {kSet, "x/v/", DUDO_S_OK, "/a/#22/x/v/"},
        {kSet, "/b/", DUDO_S_OK, "/b/"},
        {kSet, "#3", DUDO_S_OK, "/b/#3/"},
        {kSet, "/cur", DUDO_S_OK, "/cur/"},
        {kSet, "/", DUDO_S_OK, "/"},
        {kSet, "vm/#1/ref/name", DUDO_S_OK, "/vm/#2/name/"},
        {kSet, longest.c_str(), DUDO_S_OK, longest.c_str()},
        {kSet, "x", DUDO_E_INVALID_PATH, longest.c_str()},
        {kSet, "/b", DUDO_S_OK, "/b/"},
        {kSet, "cur/name", DUDO_E_NO_SCHEMA, "/b/"},
        {kEnter, "/a/#/", DUDO_S_OK, "/a/#1/"},
        {kSet, "/", DUDO_S_OK, "/"},
        {kEnter, "/a/#/", DUDO_S_OK, "/a/#1/"},
        {kSet, longest.c_str(), DUDO_S_OK, longest.c_str()},
        {kEnter, "/a/#1/", DUDO_S_OK, "/a/#2/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.move);
        if (c.how == kSet) {
            EXPECT_EQ(c.ret, Dudo_SetCurrentPath(ctx, c.move));
        } else {
            DudoCtxElementWalk walk = {};
            char element[DUDO_PATH_BUF_SIZE];
            DudoDbLock(db);
            DudoRet ret = DudoCtxFindNextElement(ctx, c.move, &walk, element);
            if (ret == DUDO_S_OK) {
                ret = DudoCtxEnterElement(ctx, element, &walk);
            }
            DudoDbUnlock(db);
            EXPECT_EQ(c.ret, ret);
        }
        DudoCtxH clone;
        ASSERT_EQ(DUDO_S_OK, Dudo_CloneCtx(ctx, DUDO_CLONE_CURRENT_PATH, &clone));
        for (DudoCtxH from : {ctx, clone}) {
            char buf[DUDO_PATH_BUF_SIZE];
            Dudo_GetCurrentPath(from, buf);
            EXPECT_EQ(std::string(c.current), buf);
            // As the same path joined plainly and given whole, cross-references followed.
            for (const char *rel : {"v", "x/v/", "#4"}) {
                char plain[DUDO_PATH_BUF_SIZE];
                char whole[DUDO_PATH_BUF_SIZE];
                const char *joined = DudoPathJoin(c.current, rel, plain);
                DudoRet ret = Dudo_GetAbsPath(from, rel, buf);
                if (joined == NULL) {
                    EXPECT_EQ(DUDO_E_INVALID_PATH, ret) << rel;
                    continue;
                }
                ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(from, joined, whole)) << rel;
                EXPECT_EQ(DUDO_S_OK, ret) << rel;
                EXPECT_STREQ(whole, buf) << rel;
            }
        }
        Dudo_FreeCtx(clone);
    }
}

TEST_F(XrefTest, AFixedTargetRedirectsTheNodeItself)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/fixed", "through"));
    EXPECT_EQ("through", Get("/s"));
}

TEST_F(XrefTest, UnsetAndLoopingReferencesAreErrors)
{
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_E_NULL_XREF, Dudo_GetAbsPath(ctx, "/cur/name", buf));
    EXPECT_EQ(DUDO_E_NULL_XREF, Dudo_Set(ctx, "/cur/name", "x"));
    EXPECT_EQ(nullptr, Tuple("/vm/#2/name/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/la/", DUDO_TYPE_XREF, NULL, 1, "/lb/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/lb/", DUDO_TYPE_XREF, NULL, 1, "/la/"));
    EXPECT_EQ(DUDO_E_CIRCULAR_XREF, Dudo_GetAbsPath(ctx, "/la/x", buf));
    EXPECT_EQ(DUDO_E_CIRCULAR_XREF, Dudo_Set(ctx, "/la", "x"));
}

// Look-ups are remembered between accesses: a cross-reference declared later, under a
// first component that had none, is followed from then on.
TEST_F(XrefTest, ReferencesDeclaredAfterReadsAreFollowed)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/late/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "target"));
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, "/late/x", buf));
    EXPECT_STREQ("/late/x/", buf);
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/late/x/", DUDO_TYPE_XREF, NULL, 1, "/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, "/late/x", buf));
    EXPECT_STREQ("/s/", buf);
    EXPECT_EQ("target", Get("/late/x"));
}

// Reads search near the tuple found last; removing that tuple leaves every read right.
TEST_F(CtxTest, ReadsAfterRemovalsNearTheLastReadFindWhatIsLeft)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/v/", DUDO_TYPE_STR));
    for (const char *element : {"/a/#1/v", "/a/#2/v", "/a/#3/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, element, element));
    }
    struct {
        const char *removed;  // read, then unset, before the reads
        const char *one, *two, *three;
    } cases[] = {
        {"/a/#2", "/a/#1/v", "<unset>", "/a/#3/v"},
        {"/a/#3", "/a/#1/v", "<unset>", "<unset>"},
        {"/a/#1", "<unset>", "<unset>", "<unset>"},
    };
    for (const auto &c : cases) {
        Get((std::string(c.removed) + "/v").c_str());
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, c.removed));
        EXPECT_EQ(c.one, Get("/a/#1/v")) << c.removed;
        EXPECT_EQ(c.two, Get("/a/#2/v")) << c.removed;
        EXPECT_EQ(c.three, Get("/a/#3/v")) << c.removed;
    }
}

TEST_F(CtxTest, ACopiedSchemaSubtreeDefaultsToItsSource)
{
    for (const char *p : {"/m/", "/m/val/", "/m/req/", "/m/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/k/", DUDO_TYPE_STR, "dflt"));
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    EXPECT_EQ("dflt", Get("/m/req/#1/val/k"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/val/k", "source"));
    EXPECT_EQ("source", Get("/m/req/#1/val/k"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/req/#1/val/k", "own"));
    EXPECT_EQ("own", Get("/m/req/#1/val/k"));
}

TEST_F(CtxTest, ContextsCarryParametersPrincipalAndCurrentPath)
{
    uintptr_t value = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_CTX_NAME, (uintptr_t) "main"));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(ctx, DUDO_P_CTX_NAME, &value));
    EXPECT_STREQ("main", (const char *)value);
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_SetCtxParam(ctx, (DudoCtxParam)8, 0));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetCtxParam(ctx, DUDO_P_COMPLETION_FN, &value));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 5));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(ctx, DUDO_P_PRIV, &value));
    EXPECT_EQ(1u, value);

    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_SetCurrentPath(ctx, "/nowhere"));
    EXPECT_TRUE(log.contains("Dudo_SetCurrentPath Failed: /nowhere (Schema path not found)\n"));
    char buf[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, buf);
    EXPECT_STREQ("/", buf);
}

TEST_F(CtxTest, ACloneTakesWhatItsFlagsName)
{
    DudoCtxH owner;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, "alice", &owner));
    DudoCbFn fn = [](void *, void *, DudoUpdateInfo *) {};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(owner, DUDO_P_CALLBACK_FN, (uintptr_t)fn));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(owner, "/a/"));

    DudoCtxH plain;
    DudoCtxH full;
    ASSERT_EQ(DUDO_S_OK, Dudo_CloneCtx(owner, 0, &plain));
    ASSERT_EQ(DUDO_S_OK,
              Dudo_CloneCtx(owner, DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH,
                            &full));
    char *user = NULL;
    EXPECT_EQ(DUDO_S_OK, Dudo_GetCtxUser(plain, NULL, &user));
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(nullptr, plain->cbFn);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxUser(full, NULL, &user));
    EXPECT_STREQ("alice", user);
    free(user);
    EXPECT_EQ(fn, full->cbFn);
    EXPECT_EQ(0u, full->_ctx->callbacks);
    char buf[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(full, buf);
    EXPECT_STREQ("/a/", buf);
    for (DudoCtxH c : {plain, full, owner}) {
        Dudo_FreeCtx(c);
    }
}

TEST_F(CtxTest, TheDebugFunctionRunsOnFailuresAboveItsLevel)
{
    static int calls;
    calls = 0;
    LogCapture log;
    Dudo_SetDebugFn(ctx, [] { calls++; });
    Dudo_SetDebugLevel(ctx, 1);
    EXPECT_TRUE(log.contains("Debug level changing: Old: 0 : New: 1\n"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Set(ctx, "/nope", "v"));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_SetCurrentPath(ctx, "/nope"));
    EXPECT_EQ(1, calls);
    Dudo_SetDebugLevel(ctx, 2);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Set(ctx, "/nope", "v"));
    EXPECT_EQ(2, calls);
    Dudo_SetDebugFn(ctx, NULL);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_Set(ctx, "/nope", "v"));
    EXPECT_EQ(2, calls);
}

TEST_F(CtxTest, RelativePathsAndSchemaChecks)
{
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetRelPath(ctx, "/a/#/x/", buf));
    EXPECT_STREQ("x/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetRelParentPath(ctx, "x/v", buf));
    EXPECT_STREQ("x/", buf);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetRelPath(ctx, "/b/", buf));
    EXPECT_STREQ("../../b/", buf);
    EXPECT_EQ(DUDO_S_OK, Dudo_CheckSchemaPath(ctx, "x"));
    EXPECT_EQ(DUDO_S_OK, Dudo_CheckSchemaPath(ctx, "/a/#7/x"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_CheckSchemaPath(ctx, "y"));
}

// One relative name read under current paths of different schema paths, one after another
// and again, reaches each path's own node; a node declared between reads is seen at once.
TEST_F(CtxTest, ARelativeReadReachesTheNodeOfEachCurrentPath)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/#/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/#/k/", DUDO_TYPE_STR, "element"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/##/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/##/k/", DUDO_TYPE_STR, "local"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/k/", DUDO_TYPE_STR, "plain"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/p/#2/k", "stored"));
    const struct {
        const char *current;
        const char *rel;
        DudoRet ret;
        const char *value;
    } cases[] = {
        {"/p/#1/", "k", DUDO_S_FALSE, "element"}, {"/q/", "k", DUDO_S_FALSE, "plain"},
        {"/p/##1/", "k", DUDO_S_FALSE, "local"},  {"/p/#2/", "k", DUDO_S_OK, "stored"},
        {"/p/#1/", "k/", DUDO_S_FALSE, "element"}, {"/q/", "k", DUDO_S_FALSE, "plain"},
        {"/p/#3/", "k", DUDO_S_FALSE, "element"}, {"/q/", "j", DUDO_E_NO_SCHEMA, ""},
        {"/p/##1/", "k", DUDO_S_FALSE, "local"},
    };
    for (int pass = 0; pass < 2; pass++) {
        for (const auto &c : cases) {
            ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, c.current));
            char value[DUDO_PATH_BUF_SIZE] = "";
            EXPECT_EQ(c.ret, Dudo_Get(ctx, c.rel, value, sizeof value)) << c.current << c.rel;
            EXPECT_STREQ(c.value, value) << c.current << c.rel;
        }
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/q/j/", DUDO_TYPE_STR, "new"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/q/"));
    char value[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_FALSE, Dudo_Get(ctx, "j", value, sizeof value));
    EXPECT_STREQ("new", value);
}

}  // namespace

namespace {

// A refused value of a password node never reaches the log; other refused values do.
TEST_F(CtxTest, ARefusedPasswordIsLoggedWithoutItsValue)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/auth/", DUDO_TYPE_ONEOF));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/auth/password/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/auth/ad/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/auth/ad/domain/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/auth/ad/password/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/password/", DUDO_TYPE_BOOL, "0"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/auth", "password"));
    const struct {
        const char *path;
        const char *value;
        DudoRet expected;
        bool shown;
    } cases[] = {
        {"/auth/ad/password", "s3cret-branch", DUDO_E_ONEOF_VIOLATION, false},
        {"/msg/password", "s3cret-type", DUDO_E_TYPE_MISMATCH, false},
        {"/auth/ad/domain", "corp.example", DUDO_E_ONEOF_VIOLATION, true},
        {"/flag", "maybe", DUDO_E_TYPE_MISMATCH, true},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.expected, Dudo_Set(ctx, c.path, c.value)) << c.path;
        EXPECT_EQ(c.shown, log.contains(c.value));
        EXPECT_TRUE(log.contains(std::string("Dudo_Set: Failed to set ") + c.path + " to " +
                                 (c.shown ? c.value : DUDO_VALUE_REDACTED)));
    }
    // A relative path names the node as well.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/auth/ad"));
    LogCapture log;
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_Set(ctx, "password", "s3cret-relative"));
    EXPECT_FALSE(log.contains("s3cret-relative"));
}

// The data of an answer given as a password ("password" beside it set to "1") is redacted
// like a secret node's value, also while the flag is only pending in the transaction; the type
// check never shows such data.
TEST_F(CtxTest, AnswerDataGivenAsAPasswordIsNeverLogged)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/answer/", DUDO_TYPE_NONE));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/msg/", DUDO_TYPE_NONE));
    for (const char *parent : {"/answer/in/", "/msg/input/"}) {
        std::string base = parent;
        ASSERT_EQ(DUDO_S_OK, Declare(db, base.c_str(), DUDO_TYPE_NONE));
        // An integer node, so that a text value is refused and logged.
        ASSERT_EQ(DUDO_S_OK, Declare(db, (base + "data/").c_str(), DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, (base + "password/").c_str(), DUDO_TYPE_BOOL, "0"));
    }
    const struct {
        const char *parent;
        const char *flag;
        bool inTransaction;
        bool shown;
    } cases[] = {
        {"/answer/in/", "1", false, false},
        {"/answer/in/", "1", true, false},
        {"/msg/input/", "1", false, false},
        {"/answer/in/", "0", false, true},
    };
    for (const auto &c : cases) {
        std::string base = c.parent;
        std::string secret = std::string("hunter-") + c.flag + (c.inTransaction ? "t" : "");
        LogCapture log;
        if (c.inTransaction) {
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "password").c_str(), c.flag));
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Dudo_Set(ctx, (base + "data").c_str(), secret.c_str()));
        if (c.inTransaction) {
            Dudo_EndTransaction(ctx, FALSE);
        }
        EXPECT_EQ(c.shown, log.contains(secret)) << c.parent << c.flag;
        EXPECT_TRUE(log.contains("DudoDbCheckDataType failed for path=" + base +
                                 "data/ and value=" DUDO_VALUE_REDACTED));
    }
}

}  // namespace

namespace {

// One store of nested arrays, filled alike for each run: set nodes in and out of elements,
// a node unset inside an element, a node unset outside any, and one left unset deep down.
struct NestedStore {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;

    NestedStore()
    {
        Dudo_AllocDb(&db);
        for (const char *p : {"/r/", "/r/#/", "/r/#/in/", "/r/#/in/#/", "/r/in/"}) {
            Declare(db, p);
        }
        for (const char *p : {"/r/s/", "/r/t/", "/r/in/x/", "/r/#/v/", "/r/#/w/", "/r/#/in/#/x/",
                              "/keep/"}) {
            Declare(db, p, DUDO_TYPE_STR);
        }
        Dudo_AllocCtx(db, &ctx);
        for (const char *p : {"/r/s", "/r/t", "/r/in/x", "/r/#1/v", "/r/#1/w", "/r/#1/in/#7/x",
                              "/r/#2/w", "/r/#a/v", "/r/#a/in/#1/x", "/keep"}) {
            Dudo_Set(ctx, p, (std::string("at ") + p).c_str());
        }
        for (const char *p : {"/r/t", "/r/#2/w", "/r/#a/in/#1/x"}) {
            Dudo_Unset(ctx, p);
        }
    }
    ~NestedStore()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    // Each transaction entry (action, isSet, test-and-set, version, path, value) and each
    // stored node (isSet, version, path, value), one line each.
    std::vector<std::string> Entries()
    {
        std::vector<std::string> lines;
        OffRBTree *txn = DudoCtxTxnTree(ctx);
        for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
            DudoTxnEntry *e = DudoTxnEntryOf(ctx, n);
            const char *value = DudoTxnEntryValue(ctx, e);
            lines.push_back(std::to_string(e->action) + std::to_string(e->isSet) +
                            std::to_string(e->isTestAndSet) + " " + std::to_string(e->version) +
                            " " + OffRBTree_Key(txn, n) + " " + (value == NULL ? "-" : value));
        }
        return lines;
    }
    std::vector<std::string> Stored()
    {
        std::vector<std::string> lines;
        OffRBTree *tuples = DudoDbTuples(db);
        for (OffRBTreeNode *n = OffRBTree_First(tuples); n != NULL;
             n = OffRBTree_Next(tuples, n)) {
            DudoTuple *t = DudoTupleOf(db, n);
            const char *value = DudoTupleValue(db, t);
            lines.push_back(std::to_string(t->isSet) + " " + std::to_string(t->version) + " " +
                            OffRBTree_Key(tuples, n) + " " + (value == NULL ? "-" : value));
        }
        return lines;
    }
    // Dudo_GetNextSibling from path, "" for none.
    std::string Next(const char *path)
    {
        char out[DUDO_PATH_BUF_SIZE] = "";
        return Dudo_GetNextSibling(ctx, path, out) == DUDO_S_OK ? out : "";
    }
};

}  // namespace

// In the caller's transaction an unset goes through the stored keys below the node once, or,
// when the transaction holds an entry below it already, through the declared nodes: both
// make the same entries, show the same view and leave the same store. The entry written
// first holds the value stored, so it changes nothing the unset does not.
TEST(CtxUnsetTest, TheStoredKeysAndTheDeclaredNodesGiveTheSameUnset)
{
    struct Run {
        std::vector<std::string> entries, stored, view;
    };
    auto unset = [](const char *start, const char *writtenFirst) {
        NestedStore s;
        Run run;
        Dudo_BeginTransaction(s.ctx);
        if (writtenFirst != NULL) {
            std::string stored = std::string("at ") + writtenFirst;
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(s.ctx, writtenFirst, stored.c_str()));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, start));
        run.entries = s.Entries();
        int32 count = -1;
        Dudo_GetArrayCount(s.ctx, "/r/#/", &count);
        run.view = {std::to_string(count), std::to_string(Dudo_IsUnset(s.ctx, "/r/s")),
                    std::to_string(Dudo_IsUnset(s.ctx, "/r/#1/in/#7/x")),
                    std::to_string(Dudo_IsUnset(s.ctx, "/keep")), s.Next("/r/#1/")};
        // A value set again after the unset.
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(s.ctx, "/r/#1/w", "again"));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(s.ctx, TRUE));
        run.stored = s.Stored();
        return run;
    };
    const struct {
        const char *start, *writtenFirst;
    } cases[] = {{"/r/", "/r/#1/v"}, {"/r/#1/", "/r/#1/in/#7/x"}, {"/r/#a/", "/r/#a/v"}};
    for (const auto &c : cases) {
        Run byKeys = unset(c.start, NULL);
        Run byDeclared = unset(c.start, c.writtenFirst);
        EXPECT_EQ(byDeclared.entries, byKeys.entries) << c.start;
        EXPECT_EQ(byDeclared.view, byKeys.view) << c.start;
        EXPECT_EQ(byDeclared.stored, byKeys.stored) << c.start;
    }
    // What the whole array's unset makes (unset, not set, not read first; version; value):
    // each element, the one holding only an unset node too, and each set node, with the
    // next version and the value stored; nothing for the nodes unset before.
    Run all = unset("/r/", NULL);
    EXPECT_EQ((std::vector<std::string>{
                  "200 1 /r/#1/ -", "200 1 /r/#1/in/#7/ -",
                  "200 2 /r/#1/in/#7/x/ at /r/#1/in/#7/x", "200 2 /r/#1/v/ at /r/#1/v",
                  "200 2 /r/#1/w/ at /r/#1/w", "200 1 /r/#2/ -", "200 1 /r/#a/ -",
                  "200 1 /r/#a/in/#1/ -", "200 2 /r/#a/v/ at /r/#a/v", "200 2 /r/in/x/ at /r/in/x",
                  "200 2 /r/s/ at /r/s"}),
              all.entries);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "1", "0", ""}), all.view);  // 1: unset
}

// An unset inside a subtree the transaction unset before finds nothing left to do only where
// nothing below it changed since; either way it makes the entries, shows the view and leaves
// the store of the same unset made the whole way, after an unset elsewhere in between.
TEST(CtxUnsetTest, AnUnsetInsideAnUnsetSubtreeGivesWhatTheWholeUnsetGives)
{
    struct Run {
        std::vector<std::string> entries, stored, view;
    };
    enum Between { NOTHING, SET_BELOW, SET_BESIDE, READ_BELOW, OTHER_COMMITS_BELOW };
    auto unset = [](const char *inner, const char *below, Between between, bool whole) {
        NestedStore s;
        DudoCtxH other = NULL;
        Dudo_AllocCtx(s.db, &other);
        // Declared and never stored: its unset makes no entry.
        Declare(s.db, "/elsewhere/", DUDO_TYPE_STR);
        Run run;
        Dudo_BeginTransaction(s.ctx);
        EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, "/r/"));
        char value[32];
        switch (between) {
            case NOTHING:
                break;
            case SET_BELOW:
                EXPECT_EQ(DUDO_S_OK, Dudo_Set(s.ctx, below, "between"));
                break;
            case SET_BESIDE:
                EXPECT_EQ(DUDO_S_OK, Dudo_Set(s.ctx, "/r/s", "between"));
                break;
            case READ_BELOW:
                EXPECT_LE(0, Dudo_Get(s.ctx, below, value, sizeof value));
                break;
            case OTHER_COMMITS_BELOW:
                EXPECT_EQ(DUDO_S_OK, Dudo_Set(other, below, "other"));
                break;
        }
        if (whole) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, "/elsewhere"));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, inner));
        run.entries = s.Entries();
        run.view = {s.Next("/r/#/"), s.Next("/r/#1/in/#/"), s.Next("/r/in/"),
                    std::to_string(Dudo_IsUnset(s.ctx, below)),
                    std::to_string(Dudo_IsUnset(s.ctx, "/r/s"))};
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(s.ctx, "/r/#1/w", "again"));
        // Another context's commit over a stored node the transaction unset makes it stale.
        run.view.push_back(std::to_string(Dudo_EndTransaction(s.ctx, TRUE)));
        run.stored = s.Stored();
        Dudo_FreeCtx(other);
        return run;
    };
    // The node below the inner one that the steps between touch: stored, or in a new element.
    const struct {
        const char *inner, *below;
    } cases[] = {{"/r/#1/in/", "/r/#1/in/#7/x"},
                 {"/r/#1/in/", "/r/#1/in/#9/x"},
                 {"/r/", "/r/#1/v"},
                 {"/r/in/", "/r/in/x"}};
    for (const auto &c : cases) {
        for (Between between : {NOTHING, SET_BELOW, SET_BESIDE, READ_BELOW, OTHER_COMMITS_BELOW}) {
            Run again = unset(c.inner, c.below, between, false);
            Run whole = unset(c.inner, c.below, between, true);
            EXPECT_EQ(whole.entries, again.entries) << c.below << " " << between;
            EXPECT_EQ(whole.view, again.view) << c.below << " " << between;
            EXPECT_EQ(whole.stored, again.stored) << c.below << " " << between;
        }
    }
    // Set below and unset again: the set is undone, the stored node beside it kept unset.
    Run undone = unset("/r/#1/in/", "/r/#1/in/#9/x", SET_BELOW, false);
    EXPECT_EQ("1", undone.view[3]);
    EXPECT_EQ("1", undone.view[4]);
    EXPECT_EQ("", undone.view[1]);
}

// A copy of a subtree below an array shows its source's elements in each element of that
// array: the unset of a node above the array reaches them too, though nothing is stored there,
// whatever array's elements come before it. The stored keys elsewhere are gone through once,
// and the same entries come of the walk through the declared nodes (which an entry below the
// node written first makes it take).
TEST_F(CtxTest, AnUnsetAboveAnArrayOfCopiesReachesTheElementsTheyShow)
{
    for (const char *p : {"/m/", "/m/val/", "/m/val/e/", "/m/val/e/#/", "/m/req/", "/m/req/#/",
                          "/m/list/", "/m/list/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/e/#/k/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/req/#/note/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/list/#/x/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/s/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/list/#3/x", "l"));  // an array holding no copy
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/val/e/#7/k", "c"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/req/#1/note", "n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/req/#2/note", "o"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/s", "s"));
    for (const char *writtenFirst : {(const char *)NULL, "/m/s"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        if (writtenFirst != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, writtenFirst, "s"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/m/"));
        EXPECT_EQ((std::vector<std::string>{"20 /m/list/#3/", "20 /m/list/#3/x/",
                                            "20 /m/req/#1/", "20 /m/req/#1/note/",
                                            "20 /m/req/#1/val/e/#7/", "20 /m/req/#2/",
                                            "20 /m/req/#2/note/", "20 /m/req/#2/val/e/#7/",
                                            "20 /m/s/", "20 /m/val/e/#7/", "20 /m/val/e/#7/k/"}),
                  TxnEntries(ctx))
            << (writtenFirst != NULL);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    }
}

// A node written again and again in one transaction reads back each value, whether it fits
// the room its read left or not, and the commit stores the last (a sanitizer build sees a
// wrong free). The read of the unset node leaves room for a short value.
TEST_F(CtxTest, EachValueWrittenInATransactionReadsBackWhateverItsLength)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("<unset>", Get("/s"));  // read first: the entry starts without a value
    const struct {
        const char *value;
        bool inRoom;
    } values[] = {
        {"abcdefgh", true},         {"x", true},
        {"", true},                 {"0123456789abcde", true},  // 16 bytes
        {"0123456789abcdef", false}, {"0123456789abcdefg", false},
        {"y", true},                {"abcdefghijklmnopqrstuvwxyz", false},
    };
    for (const auto &v : values) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", v.value));
        EXPECT_EQ(v.value, Get("/s"));
        OffRBTreeNode *node = OffRBTree_Find(DudoCtxTxnTree(ctx), "/s/");
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(v.inRoom, (bool)DudoTxnEntryOf(ctx, node)->valueInline) << v.value;
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/s"));
    EXPECT_EQ("<unset>", Get("/s"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "last"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("last", Get("/s"));
    EXPECT_EQ(1u, Tuple("/s/")->version);
}

// Each entry of a transaction is found again by its path, in a transaction of a few entries
// and in one of thousands, read in another order than written; the next transactions start
// empty.
TEST_F(CtxTest, ATransactionFindsEachOfItsEntriesWhateverItsSize)
{
    for (int count : {3, 2000, 5}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (int i = 0; i < count; i++) {
            std::string path = "/a/#" + std::to_string((i * 7919) % count + 1) + "/w";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), path.c_str()));
        }
        for (int i = count; i >= 1; i--) {
            std::string path = "/a/#" + std::to_string(i) + "/w";
            EXPECT_EQ(path, Get(path.c_str())) << count;
            EXPECT_EQ("<unset>", Get(("/a/#" + std::to_string(i) + "/x/v").c_str())) << count;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        EXPECT_EQ("<unset>", Get("/a/#1/w")) << count;
    }
}

// An unset in a transaction of its own that no one sees is done in the store at once; with a
// registration elsewhere it goes through the commit: both leave the same store, each element
// dropped whole and each set node outside them unset with its next version.
TEST(CtxUnsetTest, AnUnseenUnsetLeavesTheStoreTheCommitWould)
{
    for (const char *start : {"/r/", "/r/#1/", "/r/#9/", "/r/in/", "/r/s"}) {
        std::vector<std::string> stored[2];
        for (int watched = 0; watched < 2; watched++) {
            NestedStore s;
            if (watched) {
                ASSERT_EQ(DUDO_S_OK,
                          Dudo_RegisterCallback(s.ctx, "/keep/", DUDO_CB_SUBTREE, (void *)1));
            }
            EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, start)) << start;
            stored[watched] = s.Stored();
            if (watched) {
                EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(s.ctx, "/keep/", (void *)1));
            }
        }
        EXPECT_EQ(stored[1], stored[0]) << start;
    }
    NestedStore s;
    EXPECT_EQ(DUDO_S_OK, Dudo_Unset(s.ctx, "/r/"));
    // An unset node keeps the value it had.
    EXPECT_EQ((std::vector<std::string>{"1 1 /keep/ at /keep", "0 2 /r/in/x/ at /r/in/x",
                                        "0 2 /r/s/ at /r/s", "0 2 /r/t/ at /r/t"}),
              s.Stored());
}

// What the holds check of a set saw of a node, as "<read> <value> <unset>".
DudoRet SawRead(void *data, DudoRet read, const char *current, Bool unset)
{
    *(std::string *)data = std::to_string(read) + " " + (current == NULL ? "-" : current) + " " +
                           std::to_string(unset);
    return DUDO_S_OK;
}

// Reads and sets of nodes, stored or not, near each other and far apart, among commits that
// store and drop nodes and with a view open now and then: a context that has searched the
// store many times answers each as a fresh one, which searches it the first time, and as the
// stored nodes tell. The names share heads ("a", "ab", "a0") across the "/" of a level.
TEST_F(CtxTest, AContextsReadsOfStoredAndUnstoredNodesAnswerAsAFreshContextsDo)
{
    const char *names[] = {"a", "ab", "a0", "b"};
    std::vector<std::string> leaves;
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/g/"));
    for (const char *x : names) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, ("/g/" + std::string(x) + "/").c_str()));
        for (const char *y : names) {
            std::string mid = "/g/" + std::string(x) + "/" + y + "/";
            ASSERT_EQ(DUDO_S_OK, Declare(db, mid.c_str()));
            for (const char *z : names) {
                leaves.push_back(mid + z + "/");
                ASSERT_EQ(DUDO_S_OK, Declare(db, leaves.back().c_str(), DUDO_TYPE_STR, "d"));
            }
        }
    }
    std::mt19937 random(285);
    std::map<std::string, std::string> stored;
    auto store = [&](const std::string &leaf, bool keep) {
        if (keep) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, leaf.c_str(), leaf.c_str()));
            stored[leaf] = leaf;
        } else {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, leaf.c_str()));
            stored.erase(leaf);
        }
    };
    for (const std::string &leaf : leaves) {
        if (random() % 4 == 0) {
            store(leaf, true);
        }
    }
    DudoReadViewH view = NULL;
    size_t at = 0;
    for (int step = 0; step < 3000; step++) {
        // Mostly a neighbour of the node read last, now and then anywhere.
        at = random() % 5 == 0 ? random() % leaves.size()
                               : (at + leaves.size() + random() % 7 - 3) % leaves.size();
        const std::string &leaf = leaves[at];
        unsigned what = random() % 40;
        if (what == 0 && view == NULL) {
            store(leaves[random() % leaves.size()], random() % 2 == 0);
        } else if (what == 1) {
            if (view == NULL) {
                ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "", &view));
            } else {
                Dudo_CloseReadView(view);
                view = NULL;
            }
        }
        DudoCtxH fresh = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &fresh));
        auto it = stored.find(leaf);
        const std::string value = it == stored.end() ? "d" : it->second;
        EXPECT_EQ(value, Get(leaf.c_str())) << step << " " << leaf;
        EXPECT_EQ(Dudo_IsUnset(fresh, leaf.c_str()), Dudo_IsUnset(ctx, leaf.c_str()))
            << step << " " << leaf;
        if (what % 3 == 0) {
            // The set's check sees the node as it is; the set goes with its transaction.
            std::string seen, seenFresh;
            for (auto [from, saw] : {std::pair{ctx, &seen}, std::pair{fresh, &seenFresh}}) {
                ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(from));
                EXPECT_EQ(DUDO_S_OK, Dudo_SetUnlessHeld(from, leaf.c_str(), "v", SawRead, saw));
                EXPECT_EQ("v", Get(leaf.c_str(), from));
                Dudo_EndTransaction(from, FALSE);
            }
            EXPECT_EQ(seenFresh, seen) << step << " " << leaf;
            // An unstored node reads its default, unset.
            const std::string unset = it == stored.end() ? "1" : "0";
            EXPECT_EQ(unset + " " + value + " " + unset, seen) << leaf;
        }
        Dudo_FreeCtx(fresh);
    }
    if (view != NULL) {
        Dudo_CloseReadView(view);
    }
}

// Element keys that share heads with each other across the "/" that ends them or not, bytes
// above 0x7f among them, and one whose nodes reach the length limit.
const char *const kSharedHeadKeys[] = {"a", "ab", "a.", "a0", "a-", "\xc3\xa9", "a\xff", "b"};

// A context that reads stored and unstored nodes one after another while other contexts, on
// its thread and on another, store and drop nodes and whole elements: each read answers as a
// fresh context's, which searches the store the first time.
TEST_F(CtxTest, ReadsAmongOtherContextsWritesAnswerAsAFreshContextsDo)
{
    for (const char *p : {"/t/", "/t/#/", "/t/#/s/", "/t/#/s/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/t/#/v/", DUDO_TYPE_STR, "d"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/t/#/s/#/v/", DUDO_TYPE_STR, "d"));
    std::vector<std::string> elements;
    std::vector<std::string> leaves;
    for (const char *x : kSharedHeadKeys) {
        elements.push_back("/t/#" + std::string(x) + "/");
        leaves.push_back(elements.back() + "v/");
        for (const char *y : kSharedHeadKeys) {
            elements.push_back("/t/#" + std::string(x) + "/s/#" + y + "/");
            leaves.push_back(elements.back() + "v/");
        }
    }
    std::string longKey = "/t/#" + std::string(DUDO_PATH_MAX_LEN - 7, 'a');
    elements.push_back(longKey + "/");
    leaves.push_back(longKey + "/v/");
    ASSERT_EQ((size_t)DUDO_PATH_MAX_LEN, leaves.back().size());
    leaves.push_back(longKey.substr(0, longKey.size() - 1) + "/v/");

    DudoCtxH writer = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &writer));
    std::mt19937 random(2851);
    size_t at = 0;
    for (int step = 0; step < 4000; step++) {
        at = random() % 4 == 0 ? random() % leaves.size()
                               : (at + leaves.size() + random() % 5 - 2) % leaves.size();
        const std::string &leaf = leaves[at];
        const std::string &other = leaves[random() % leaves.size()];
        switch (random() % 12) {
            case 0:
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(writer, other.c_str(), std::to_string(step).c_str()));
                break;
            case 1:
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(writer, other.c_str()));
                break;
            case 2:
                ASSERT_EQ(DUDO_S_OK,
                          Dudo_Unset(writer, elements[random() % elements.size()].c_str()));
                break;
            case 3: {
                DudoRet ret = DUDO_E_FAIL;
                std::thread([&] {
                    DudoCtxH there = NULL;
                    if (Dudo_AllocCtx(db, &there) == DUDO_S_OK) {
                        ret = Dudo_Set(there, other.c_str(), "t");
                        Dudo_FreeCtx(there);
                    }
                }).join();
                ASSERT_EQ(DUDO_S_OK, ret);
                break;
            }
            default:
                break;
        }
        DudoCtxH fresh = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &fresh));
        EXPECT_EQ(Get(leaf.c_str(), fresh), Get(leaf.c_str())) << step << " " << leaf;
        EXPECT_EQ(Dudo_IsUnset(fresh, leaf.c_str()), Dudo_IsUnset(ctx, leaf.c_str()))
            << step << " " << leaf;
        Dudo_FreeCtx(fresh);
    }
    Dudo_FreeCtx(writer);
}
