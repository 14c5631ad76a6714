#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoTestSupport.h"

namespace {

// What a holds callback was asked, and the answer it gives.
struct Asked {
    DudoRet answer = DUDO_S_OK;
    int calls = 0;
    DudoRet read = 0;
    std::string current;
    bool currentNull = false;
    Bool unset = FALSE;
};

DudoRet Record(void *data, DudoRet read, const char *current, Bool unset)
{
    Asked *asked = (Asked *)data;
    asked->calls++;
    asked->read = read;
    asked->currentNull = current == NULL;
    asked->current = current == NULL ? "" : current;
    asked->unset = unset;
    return asked->answer;
}

class SetUnlessHeldTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/", DUDO_TYPE_STR, "dflt"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/i/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/v/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/", DUDO_TYPE_ONEOF));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/sub/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/pub/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/sub/n/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/c/pub/n/", DUDO_TYPE_STR));
    }

    uint64 Version(const char *path)
    {
        DudoTuple *tuple = Tuple(path);
        return tuple == NULL ? 0 : tuple->version;
    }
};

// The read the callback is given, and what its answer does to the node, in the caller's
// transaction and in one of the set's own.
TEST_F(SetUnlessHeldTest, TheCallbackSeesTheReadAndItsAnswerKeepsOrSetsTheNode)
{
    struct Case {
        const char *stored;  // NULL: never set
        bool inTxn;
        DudoRet answer;
        DudoRet read;
        const char *current;
        Bool unset;
        const char *after;
        uint64 version;
        DudoRet ret;
    } cases[] = {
        {NULL, false, DUDO_S_FALSE, DUDO_S_FALSE, "dflt", TRUE, "dflt", 0, DUDO_S_OK},
        {NULL, true, DUDO_S_OK, DUDO_S_FALSE, "dflt", TRUE, "new", 1, DUDO_S_OK},
        {NULL, false, DUDO_S_OK, DUDO_S_FALSE, "dflt", TRUE, "new", 1, DUDO_S_OK},
        {"old", false, DUDO_S_FALSE, DUDO_S_OK, "old", FALSE, "old", 1, DUDO_S_OK},
        {"old", true, DUDO_S_OK, DUDO_S_OK, "old", FALSE, "new", 2, DUDO_S_OK},
        {"old", true, DUDO_E_TYPE_MISMATCH, DUDO_S_OK, "old", FALSE, "old", 1,
         DUDO_E_TYPE_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored == NULL ? "(unset)" : c.stored) +
                     (c.inTxn ? " in a transaction" : " alone") + " answer " +
                     std::to_string(c.answer));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/s"));
        uint64 base = Version("/s/");
        if (c.stored != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", c.stored));
        }
        Asked asked;
        asked.answer = c.answer;
        if (c.inTxn) {
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        }
        EXPECT_EQ(c.ret, Dudo_SetUnlessHeld(ctx, "/s", "new", Record, &asked));
        if (c.inTxn) {
            ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        }
        EXPECT_EQ(1, asked.calls);
        EXPECT_EQ(c.read, asked.read);
        EXPECT_EQ(c.current, asked.current);
        EXPECT_EQ(c.unset, asked.unset);
        EXPECT_EQ(c.after, Get("/s"));
        EXPECT_EQ(base + c.version, Version("/s/"));
    }
}

// The transaction's entry of a node (action, isSet, test-and-set, version and value), or
// "none".
std::string EntryOf(DudoCtxH ctx, const char *key)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    OffRBTreeNode *node = OffRBTree_Find(txn, key);
    if (node == NULL) {
        return "none";
    }
    const DudoTxnEntry *e = DudoTxnEntryOf(ctx, node);
    const char *value = DudoTxnEntryValue(ctx, e);
    return std::to_string(e->action) + std::to_string(e->isSet) + std::to_string(e->isTestAndSet) +
           " " + std::to_string(e->version) + " " + (value == NULL ? "-" : value);
}

// A node neither stored nor in the transaction, or one the transaction unset, leaves the
// entry a read and then a set leave: for a new node a set that was read first; the read's
// where the callback keeps the node, fails or the set is refused.
TEST_F(SetUnlessHeldTest, ANodeReadUnsetLeavesTheEntriesOfItsReadAndItsSet)
{
    const std::string longer(40, 'v');
    const struct {
        const char *path;
        bool stored;  // stored, then unset in the transaction
        const char *value;
        DudoRet answer;
        DudoRet ret;
        const char *current;
        std::string entry;
    } cases[] = {
        {"/s", false, "new", DUDO_S_OK, DUDO_S_OK, "dflt", "111 1 new"},
        {"/s", false, longer.c_str(), DUDO_S_OK, DUDO_S_OK, "dflt", "111 1 " + longer},
        {"/s", false, "dflt", DUDO_S_FALSE, DUDO_S_OK, "dflt", "000 1 -"},
        {"/s", false, "new", DUDO_E_FAIL, DUDO_E_FAIL, "dflt", "000 1 -"},
        {"/i", false, "7", DUDO_S_OK, DUDO_S_OK, "0", "111 1 7"},
        {"/i", false, "seven", DUDO_S_OK, DUDO_E_TYPE_MISMATCH, "0", "000 1 -"},
        // "V": the stored version, which the unset's entry takes on.
        {"/s", true, "new", DUDO_S_OK, DUDO_S_OK, "dflt", "110 V new"},
        {"/s", true, longer.c_str(), DUDO_S_OK, DUDO_S_OK, "dflt", "110 V " + longer},
        {"/s", true, "dflt", DUDO_S_FALSE, DUDO_S_OK, "dflt", "200 V old"},
        {"/i", true, "seven", DUDO_S_OK, DUDO_E_TYPE_MISMATCH, "0", "200 V 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.stored ? " stored " : " ") + c.value + " answer " +
                     std::to_string(c.answer));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, c.path));
        if (c.stored) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, c.path, c.path[1] == 'i' ? "3" : "old"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        if (c.stored) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, c.path));
        }
        Asked asked;
        asked.answer = c.answer;
        {
            LogCapture log;
            EXPECT_EQ(c.ret, Dudo_SetUnlessHeld(ctx, c.path, c.value, Record, &asked));
        }
        EXPECT_EQ(DUDO_S_FALSE, asked.read);
        EXPECT_EQ(c.current, asked.current);
        EXPECT_TRUE(asked.unset);
        std::string entry = c.entry;
        if (size_t v = entry.find(" V "); v != std::string::npos) {
            entry.replace(v + 1, 1, std::to_string(Version((std::string(c.path) + "/").c_str()) + 1));
        }
        EXPECT_EQ(entry, EntryOf(ctx, (std::string(c.path) + "/").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    }
}

// Relative paths join the current path; a node the transaction unset reads unset, and an
// element not yet made reads as free.
TEST_F(SetUnlessHeldTest, ANodeUnsetInTheTransactionReadsUnsetAndItsSetJoinsTheTransaction)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#k/v", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/a/#k/"));
    Asked asked;
    EXPECT_EQ(DUDO_S_OK, Dudo_SetUnlessHeld(ctx, "v", "x", Record, &asked));
    EXPECT_EQ(DUDO_S_FALSE, asked.read);
    EXPECT_TRUE(asked.currentNull);
    EXPECT_TRUE(asked.unset);
    EXPECT_EQ(DUDO_S_OK, Dudo_SetUnlessHeld(ctx, "/a/#j/", NULL, Record, &asked));
    EXPECT_TRUE(asked.unset);
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("x", Get("/a/#k/v"));
    EXPECT_NE(nullptr, Tuple("/a/#j/"));
}

// A one-of's set to another branch drops the old one, as Dudo_Set does; a node outside the
// selected branch is refused, without asking the callback, and nothing is set.
TEST_F(SetUnlessHeldTest, AOneOfSwitchDropsTheOldBranchAndANodeOutsideItIsRefused)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c", "sub"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/c/sub/n", "x"));
    Asked asked;
    {
        LogCapture log;
        EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Dudo_SetUnlessHeld(ctx, "/c/pub/n", "y", Record, &asked));
        EXPECT_TRUE(log.contains("Dudo_SetUnlessHeld: Failed to set /c/pub/n to y"));
    }
    EXPECT_EQ(0, asked.calls);
    EXPECT_EQ(DUDO_S_OK, Dudo_SetUnlessHeld(ctx, "/c", "pub", Record, &asked));
    EXPECT_EQ("sub", asked.current);
    EXPECT_EQ("pub", Get("/c"));
    EXPECT_FALSE(Tuple("/c/sub/n/") != NULL && Tuple("/c/sub/n/")->isSet);
    EXPECT_EQ(DUDO_S_OK, Dudo_SetUnlessHeld(ctx, "/c/pub/n", "y", Record, &asked));
    EXPECT_EQ("y", Get("/c/pub/n"));
}

}  // namespace

namespace {

// The typed getters' reading of a text, which a caller comparing a node's text takes too.
TEST(NumberOfTextTest, ATextReadsAsTheTypedGettersReadIt)
{
    struct Case {
        const char *text;
        Bool bits32;
        DudoRet ret;
        int64 value;
    } cases[] = {
        {"12", FALSE, DUDO_S_OK, 12},
        {" -7x", FALSE, DUDO_S_OK, -7},
        {"+0", TRUE, DUDO_S_OK, 0},
        {"9223372036854775807", FALSE, DUDO_S_OK, INT64_MAX},
        {"4294967295", TRUE, DUDO_S_OK, -1},
        {"4294967296", TRUE, DUDO_E_TYPE_MISMATCH, 0},
        {"-2147483648", TRUE, DUDO_S_OK, INT32_MIN},
        {"-2147483649", TRUE, DUDO_E_TYPE_MISMATCH, 0},
        {"", FALSE, DUDO_E_TYPE_MISMATCH, 0},
        {NULL, TRUE, DUDO_E_TYPE_MISMATCH, 0},
        {"seven", FALSE, DUDO_E_TYPE_MISMATCH, 0},
        {"-", FALSE, DUDO_E_TYPE_MISMATCH, 0},
        {"-0", TRUE, DUDO_S_OK, 0},
        {"007", FALSE, DUDO_S_OK, 7},
        {"12 ", FALSE, DUDO_S_OK, 12},
        {"-999999999999999999", FALSE, DUDO_S_OK, -999999999999999999},
        {"1000000000000000000", FALSE, DUDO_S_OK, 1000000000000000000},
        {"-9223372036854775808", FALSE, DUDO_S_OK, INT64_MIN},
        {"9223372036854775808", FALSE, DUDO_S_OK, INT64_MAX},  // as strtoll clamps it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text == NULL ? "(null)" : c.text) + (c.bits32 ? " 32" : " 64"));
        int64 value = 0;
        EXPECT_EQ(c.ret, Dudo_NumberOfText(c.text, c.bits32, &value));
        EXPECT_EQ(c.value, value);
    }
}

}  // namespace
