/*
 * Checks the query language in three stages: parsing a text into a condition tree, printing that
 * tree, and running it over a small database. The parser tests go through Parse, which reports the
 * return code and the error record, and Printed turns a condition back into text to show how it
 * was grouped. QueryTest adds a tree of elements, and its Run helper parses, executes and drains
 * the results into one string, so that a case is a text and its expected matches. The last tests
 * cover the step bound, a writer running alongside a long query, and reads through references,
 * one-ofs, copied schema and open transactions.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dudoQuery.h"
#include "dudoTestSupport.h"

namespace {

// Stands in the error code before a parse, so a failure that reports nothing can be told from one
// that does. It must differ from all codes the parser can set.
const int32 UNTOUCHED = 99;

struct Parsed {
    DudoRet ret;
    DudoQueryError error;
};

// Parses into a fresh query; the error record starts with the code UNTOUCHED.
Parsed Parse(const std::string &text, DudoQuery **keep = NULL)
{
    DudoQuery *query = DudoQuery_Alloc();
    Parsed p = {};
    p.error.code = UNTOUCHED;
    p.error.offset = -1;
    p.ret = DudoQuery_Parse(query, text.c_str(), &p.error);
    // With keep the caller owns the query and must free it, even when the parse failed.
    if (keep != NULL) {
        *keep = query;
    } else {
        DudoQuery_Free(query);
    }
    return p;
}

// This prefix is 25 characters long, so a condition starts at offset 25: in "$a = 1 )x" the x is
// its ninth character and is reported at 33.
const std::string FROM = "SELECT FROM $/vm/# WHERE ";

TEST(QueryParse, SyntaxErrorsGiveTheirCodesAndOffsets)
{
    const struct {
        std::string text;
        DudoRet ret;
        int32 code;
        int32 offset;  // -1: not checked
    } cases[] = {
        {"select from $/vm/# where $cfg = \"x.rux\"", 0, UNTOUCHED, -1},
        {FROM + "($a = 1))", 0, UNTOUCHED, -1},  // a stray ")" at the end is ignored
        {FROM + "$a = 1 AND ($b = 2 OR $c = 3)", 0, UNTOUCHED, -1},
        {"", -1, DUDO_QUERY_E_KEYWORD, 0},
        {"PICK FROM $/vm/# WHERE $a = 1", -1, DUDO_QUERY_E_KEYWORD, 0},
        {"FROM $/vm/# WHERE $a = 1", -1, DUDO_QUERY_E_WRONG_KEYWORD, 0},
        {"SELECT WHERE $/vm/# WHERE $a = 1", -1, DUDO_QUERY_E_WRONG_KEYWORD, 7},
        {"SELECT FROM /vm/# WHERE $a = 1", -1, DUDO_QUERY_E_ARRAY_PATH, 12},
        {"SELECT FROM $/vm/# $a = 1", -1, DUDO_QUERY_E_KEYWORD, 19},
        {FROM, -1, DUDO_QUERY_E_ITEM, 25},
        {FROM + "x = 1", -1, DUDO_QUERY_E_ITEM, 25},
        {FROM + "$a = 1 )x", -1, DUDO_QUERY_E_ITEM, 33},
        {FROM + "AND $a = 1", -1, DUDO_QUERY_E_MISPLACED, 25},
        {FROM + "$a = 1 NOT $b = 2", -1, DUDO_QUERY_E_MISPLACED, 32},
        {FROM + "$a = 1 AND", -1, DUDO_QUERY_E_ITEM, 35},
        {FROM + "$a = 1 AND WHERE $b = 2", -1, DUDO_QUERY_E_WRONG_KEYWORD, 36},
        {FROM + "($a = 1", -1, DUDO_QUERY_E_UNCLOSED_GROUP, 25},
        {FROM + "$a 1", -1, DUDO_QUERY_E_KEYWORD, 28},
        {FROM + "$a = (", -1, DUDO_QUERY_E_ITEM, 30},
        {FROM + "$a = \"x", -1, DUDO_QUERY_E_UNCLOSED_QUOTE, 33},
        {FROM + "$a = \"x\\\"", -1, DUDO_QUERY_E_UNCLOSED_QUOTE, 35},
        {FROM + "EXISTS dev/# WHERE $t = 1", -1, DUDO_QUERY_E_ARRAY_PATH, 32},
        // The text ends inside an item: the error record is left alone.
        {FROM + "$a", -1, UNTOUCHED, -1},
        {FROM + "$a =", -1, UNTOUCHED, -1},
        {FROM + "EXISTS", -1, UNTOUCHED, -1},
        {FROM + "EXISTS $dev/#", -1, UNTOUCHED, -1},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_EQ(c.ret, p.ret) << c.text;
        EXPECT_EQ(c.code, p.error.code) << c.text;
        if (c.offset >= 0) {
            EXPECT_EQ(c.offset, p.error.offset) << c.text;
        }
    }
}

TEST(QueryParse, NestingAndLengthAreBounded)
{
    // A depth of 2 gives "(($a = 1))" after the prefix.
    auto nested = [](int depth) {
        return FROM + std::string(depth, '(') + "$a = 1" + std::string(depth, ')');
    };
    EXPECT_EQ(0, Parse(nested(DUDO_QUERY_MAX_DEPTH)).ret);
    EXPECT_EQ(DUDO_QUERY_E_TOO_COMPLEX, Parse(nested(DUDO_QUERY_MAX_DEPTH + 1)).error.code);
    EXPECT_EQ(DUDO_QUERY_E_TOO_COMPLEX, Parse(nested(100000)).error.code);

    std::string chain = FROM + "$a = 1";
    // No parentheses are needed to reach the depth bound: every AND and NOT takes the rest of the
    // text as its operand, so the chain nests one inside the other.
    for (int i = 0; i < DUDO_QUERY_MAX_DEPTH + 1; i++) {
        chain += " AND NOT $a = 1";
    }
    EXPECT_EQ(DUDO_QUERY_E_TOO_COMPLEX, Parse(chain).error.code);
    // The literal alone is DUDO_QUERY_MAX_TEXT long; with the 32 characters around it the whole
    // text is over the bound.
    EXPECT_EQ(DUDO_QUERY_E_TOO_COMPLEX,
              Parse(FROM + "$a = \"" + std::string(DUDO_QUERY_MAX_TEXT, 'x') + "\"").error.code);
}

TEST(QueryParse, QuotedStringsUnescape)
{
    const struct {
        const char *quoted;
        std::string literal;
    } cases[] = {
        {"\"x.rux\"", "x.rux"},
        {"\"a b(c)=d\"", "a b(c)=d"},
        {"\"q\\\"b\\\\c\"", "q\"b\\c"},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"\"ab\\zcd\"", "ab"},  // an unknown escape ends the text
        {"\"\"", ""},
        {"AND", "AND"},  // a keyword in operand position is a literal
    };
    for (const auto &c : cases) {
        DudoQuery *query = NULL;
        // Each text is a single comparison, which is why the root can be read as one below without
        // checking its kind.
        ASSERT_EQ(0, Parse(FROM + "$a = " + c.quoted, &query).ret) << c.quoted;
        EXPECT_FALSE(query->root->comparison.right.isPath);
        EXPECT_EQ(c.literal, query->root->comparison.right.text) << c.quoted;
        DudoQuery_Free(query);
    }
}

// The condition as DudoQueryPrintCondition writes it.
std::string Printed(const std::string &condition)
{
    DudoQuery *query = NULL;
    EXPECT_EQ(0, Parse(FROM + condition, &query).ret) << condition;
    // The printer writes to the log, so the capture starts after the parse and holds what the
    // printer itself emits.
    LogCapture log;
    DudoQueryPrintCondition(query->root);
    DudoQuery_Free(query);
    std::string text;
    // Joined without separators, so the expected strings do not depend on how the printer splits
    // its output into log lines.
    for (const std::string &line : log.lines()) {
        text += line;
    }
    return text;
}

TEST(QueryParse, AndOrNotAndExistsTakeTheRestOfTheirLevel)
{
    // AND and OR have no precedence over each other: "$a = 1 AND $b = 2 OR $c = 3" groups as a AND
    // (b OR c), and parentheses are needed for the other reading. NOT likewise covers everything
    // up to the end of its level, and two in a row cancel out.
    const struct {
        const char *condition;
        const char *tree;
    } cases[] = {
        {"$a = 1", "( a  = 1 ) "},
        {"$a != $b", "( a  != b ) "},
        {"$a = 1 AND $b = 2 OR $c = 3", "( ( a  = 1 ) AND ( ( b  = 2 ) OR ( c  = 3 ) ) ) "},
        {"($a = 1 AND $b = 2) OR $c = 3", "( ( ( a  = 1 ) AND ( b  = 2 ) ) OR ( c  = 3 ) ) "},
        {"NOT $a = 1 AND $b = 2", "NOT ( ( a  = 1 ) AND ( b  = 2 ) ) "},
        {"not not $a < 1", "( a  < 1 ) "},
        {"(NOT $a > 1) and $b = 2", "( NOT ( a  > 1 ) AND ( b  = 2 ) ) "},
        {"EXISTS $dev/# WHERE $t = d OR $x = 1",
         "( EXISTS dev/#  WHERE ( ( t  = d ) OR ( x  = 1 ) ) ) "},
        {"(EXISTS $dev/# WHERE $t = d) OR $x = 1",
         "( ( EXISTS dev/#  WHERE ( t  = d ) ) OR ( x  = 1 ) ) "},
        {"$a = 1 $b = 2", "( b  = 2 ) "},  // a second item replaces the first
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.tree, Printed(c.condition)) << c.condition;
    }
}

// Holds three /vm/ elements. #1 and #2 share a and c but differ in b, while #3 relies on the
// default of a; #1 has a disk, #2 no device, and #3 a cdrom and a disk.
class QueryTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/a/", DUDO_TYPE_STR, "0"));
        for (const char *p : {"/vm/#/b/", "/vm/#/c/", "/vm/#/n/", "/vm/#/cfg/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/dev/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/dev/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/dev/#/t/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/empty/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/empty/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/empty/#/v/", DUDO_TYPE_STR));
        // #3 leaves a at its default "0" and c without any value.
        const char *values[][2] = {
            {"/vm/#1/a", "1"},           {"/vm/#1/b", "2"},
            {"/vm/#1/c", "c"},           {"/vm/#1/n", "10x"},
            {"/vm/#1/cfg", "x.rux"},     {"/vm/#1/dev/#1/t", "disk"},
            {"/vm/#2/a", "1"},           {"/vm/#2/b", "3"},
            {"/vm/#2/c", "c"},           {"/vm/#2/n", "abc"},
            {"/vm/#2/cfg", "y.rux"},     {"/vm/#3/b", "0"},
            {"/vm/#3/n", " -5"},         {"/vm/#3/dev/#1/t", "cdrom"},
            {"/vm/#3/dev/#2/t", "disk"},
        };
        for (const auto &v : values) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, v[0], v[1]));
        }
    }

    // The keys of the matching elements, or the error as "<ret code path>".
    std::string Run(const std::string &text)
    {
        DudoQuery *query = DudoQuery_Alloc();
        DudoQueryError error = {};
        std::string found;
        EXPECT_EQ(0, DudoQuery_Parse(query, text.c_str(), &error)) << text;
        DudoRet ret = DudoQuery_Execute(query, ctx, &error);
        // The results are read even after a failure, so matches found before it follow the error
        // in the returned string.
        if (ret != DUDO_S_OK) {
            found = "<" + std::to_string(ret) + " " + std::to_string(error.code) + " " +
                    error.path + ">";
        }
        char buf[DUDO_PATH_BUF_SIZE];
        while (DudoQuery_NextResult(query, buf) == DUDO_S_OK) {
            found += buf;
        }
        // The call that finds no further result empties the buffer, also when it is the very first
        // call and buf was never written.
        EXPECT_STREQ("", buf);
        DudoQuery_Free(query);
        return found;
    }
};

TEST_F(QueryTest, ConditionsSelectTheMatchingElementsInOrder)
{
    // Matches come back as paths set end to end, so "/vm/#1//vm/#3/" means two elements. Grouping
    // shows in "$a = 1 AND $b = 2 OR $b = 0": #3 has b = 0 but fails on a. EXISTS needs one device
    // that meets the whole condition, so the separate cdrom and disk of #3 do not satisfy "$t =
    // disk AND $t = cdrom".
    const struct {
        const char *condition;
        const char *matches;
    } cases[] = {
        {"$cfg = \"x.rux\"", "/vm/#1/"},
        {"$cfg = x.RUX", ""},  // bytes, not case
        {"$cfg != cfg", "/vm/#1//vm/#2//vm/#3/"},
        {"$n > 9", "/vm/#1/"},         // 10x counts as 10
        {"$n < 1", "/vm/#2//vm/#3/"},  // abc counts as 0, " -5" as -5
        {"$n < -4", "/vm/#3/"},
        {"$n = 10", ""},           // "=" compares the texts
        {"$a = 0", "/vm/#3/"},     // an unset node reads as its default
        {"$c = \"\"", "/vm/#3/"},  // a node without any value reads as empty
        {"$a = $b", "/vm/#3/"},
        {"$a = b", ""},
        {"NOT $a = 1 AND $b = 2", "/vm/#2//vm/#3/"},
        {"$a = 1 AND $b = 2 OR $b = 0", "/vm/#1/"},
        {"($a = 1 AND $b = 2) OR $b = 0", "/vm/#1//vm/#3/"},
        {"$a = 1 OR $b = 0 AND $n = abc", "/vm/#1//vm/#2/"},
        {"EXISTS $dev/# WHERE $t = disk", "/vm/#1//vm/#3/"},
        {"EXISTS $dev/# WHERE $t = disk AND $t = cdrom", ""},
        {"NOT EXISTS $dev/# WHERE $t = cdrom", "/vm/#1//vm/#2/"},
        {"$/ = $/", "/vm/#1//vm/#2//vm/#3/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.matches, Run(FROM + c.condition)) << c.condition;
    }
}

// "<" and ">" read numbers as strtoll does, kept within 32 bits.
TEST_F(QueryTest, NumbersReadLikeStrtollWithinThirtyTwoBits)
{
    // 99999999999 is held at 2147483647, hence greater than 2147483646 but not than 2147483647. "-
    // 5" and "+-5" have no digit after one sign and read as 0. "007" is not equal to 7, because
    // "=" compares text, yet it is less than 8.
    const struct {
        const char *value;
        const char *condition;
        bool matches;
    } cases[] = {
        {"99999999999", "$n > 2147483646", true},
        {"99999999999", "$n > 2147483647", false},
        {"-99999999999", "$n < -2147483647", true},
        {"-99999999999", "$n < -2147483648", false},
        {"+7", "$n > 6", true},
        {"\t\n 8z", "$n > 7", true},
        {"- 5", "$n < 0", false},
        {"+-5", "$n < 0", false},
        {"007", "$n = 7", false},
        {"007", "$n < 8", true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#2/n", c.value));
        // Looks for #2 alone, since the other elements may match as well: the "10x" of #1 also
        // satisfies "$n > 6".
        EXPECT_EQ(c.matches, Run(FROM + c.condition).find("/vm/#2/") != std::string::npos)
            << c.value << " " << c.condition;
    }
}

TEST_F(QueryTest, RunsKeepTheCurrentPathAndReplaceTheResults)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/vm/#2/"));
    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    // The relative FROM path starts at the current path /vm/#2/, so "../#" selects the elements of
    // /vm/.
    ASSERT_EQ(0, DudoQuery_Parse(query, "SELECT FROM $../# WHERE $a = 1", &error));
    char buf[DUDO_PATH_BUF_SIZE];
    // Running the same query twice must not pile up results: if the second run appended, a third
    // result would follow #1 and #2 below instead of DUDO_S_FALSE.
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(DUDO_S_OK, DudoQuery_Execute(query, ctx, &error));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetCurrentPath(ctx, buf));
        EXPECT_STREQ("/vm/#2/", buf);
    }
    ASSERT_EQ(DUDO_S_OK, DudoQuery_NextResult(query, buf));
    EXPECT_STREQ("/vm/#1/", buf);
    ASSERT_EQ(DUDO_S_OK, DudoQuery_NextResult(query, buf));
    EXPECT_STREQ("/vm/#2/", buf);
    EXPECT_EQ(DUDO_S_FALSE, DudoQuery_NextResult(query, buf));
    DudoQuery_Free(query);
    DudoQuery_Free(NULL);
}

TEST_F(QueryTest, EmptyArraysMatchNothingAndReadFailuresNameTheirPath)
{
    EXPECT_EQ("", Run("SELECT FROM $/empty/# WHERE $v = 1"));
    // The error names the path as the query wrote it, "nosuch", and not the absolute path of the
    // element being tested.
    EXPECT_EQ("<-2 1 nosuch>", Run(FROM + "$a = 1 AND $nosuch = 1"));
    EXPECT_EQ("<-2 1 /nosuch/>", Run(FROM + "$/nosuch/ = 1"));
    std::string missing = Run("SELECT FROM $/nowhere/x/# WHERE $a = 1");
    // Checks the error code 0 and the path but leaves the return code open; on a failure the whole
    // text is printed.
    EXPECT_NE(std::string::npos, missing.find(" 0 /nowhere/x/#>")) << missing;

    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoQuery_Execute(query, ctx, &error));  // not parsed
    DudoQuery_Free(query);
}

// Twelve nested EXISTS over four elements would evaluate 4^13 conditions: the run stops at
// its step bound with a query error instead of taking hours, while a query as deep whose
// EXISTS match at once stays cheap and runs.
TEST_F(QueryTest, RunsStopAtTheirStepBoundNotAtTheirDepth)
{
    // A fourth element makes each level cost a factor of four; with the outer FROM and twelve
    // EXISTS that is 4^13, about 67 million conditions.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#4/b", "4"));
    // Every EXISTS names the absolute path /vm/#, so its outcome does not depend on the element
    // chosen one level up.
    auto nested = [](const std::string &leaf) {
        std::string condition;
        for (int i = 0; i < 12; i++) {
            condition += "EXISTS $/vm/# WHERE ";
        }
        return FROM + condition + leaf;
    };
    std::string over = Run(nested("$b = nomatch"));
    // "nomatch" is never equal, so no EXISTS can end early and the bound is reached. Finding the
    // text at position 0 is a prefix check that leaves open at which element the run stopped.
    EXPECT_EQ(0u, over.find("<-1 12 /vm/#")) << over;
    // Here the innermost level matches at #1, so each EXISTS ends at its first element, and all
    // four outer elements are selected.
    EXPECT_EQ("/vm/#1//vm/#2//vm/#3//vm/#4/", Run(nested("$b = 2")));
}

// Whether a thread other than the caller holds the database lock.
bool LockHeldElsewhere(DudoDbH db)
{
    // Other threads change the owner while this reads it, hence the atomic access. An owner of -1
    // means that nobody holds the lock. The answer may be out of date as soon as it is returned,
    // so it serves to time the writer and not to protect data.
    Util_ThreadID owner = std::atomic_ref<Util_ThreadID>(db->_db->lock.ownerId).load();
    return owner != (Util_ThreadID)-1 && !pthread_equal(owner, pthread_self());
}

// A writer that comes while a long run holds the lock gets through before the run ends: the
// run, reading the last element after it, sees its value. The writer starts only once the run
// holds the lock, so a run that let no writer through never sees the value; a writer thread
// scheduled so late that the run had passed the last element (or ended) leaves it unseen too,
// and the run is tried again.
TEST_F(QueryTest, WritersGetThroughDuringALongRun)
{
    const int kElements = 5000;
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/big/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/big/#/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/big/#/v/", DUDO_TYPE_STR));
    // Groups the 5000 writes into one transaction that is committed before any query runs.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (int i = 1; i <= kElements; i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, ("/big/#" + std::to_string(i) + "/v").c_str(), "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    std::string last = "/big/#" + std::to_string(kElements) + "/";

    DudoCtxH writerCtx;
    // The writer thread gets a context of its own, because ctx is in use by the query at the same
    // time.
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &writerCtx));
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; attempt++) {
        // Puts the last element back to "x": a "late" left by the previous attempt would match
        // without any writer getting through.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (last + "v").c_str(), "x"));
        std::atomic<bool> running{false};
        std::atomic<bool> ended{false};
        std::thread writer([&] {
            // Waits for the run to take the lock, but also gives up once the run has ended, so a
            // writer that was scheduled too late neither writes nor spins on.
            while (!ended && (!running || !LockHeldElsewhere(db))) {
                sched_yield();
            }
            if (!ended) {
                EXPECT_EQ(DUDO_S_OK, Dudo_Set(writerCtx, (last + "v").c_str(), "late"));
            }
        });
        running = true;
        std::string found = Run("SELECT FROM $/big/# WHERE $v = late");
        // Must come before join(), or a writer that never saw the lock held would wait forever.
        ended = true;
        writer.join();
        // An attempt may miss the value, but it must never yield an error or another element.
        EXPECT_TRUE(found.empty() || found == last) << found;
        seen = found == last;
    }
    EXPECT_TRUE(seen);
    Dudo_FreeCtx(writerCtx);
}

// Reads through a cross-reference, under a one-of and in a copied schema subtree, and reads
// in an open transaction, give what single reads give, element after element.
TEST_F(QueryTest, ReferencesOneofsCopiesAndTransactionsHoldAtEveryElement)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/peer/", DUDO_TYPE_XREF, NULL, 1, "/vm/#/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/kind/", DUDO_TYPE_ONEOF));
    for (const char *p : {"/vm/#/kind/disk/", "/vm/#/kind/net/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/kind/disk/size/", DUDO_TYPE_STR));
    for (const char *p :
         {"/m/", "/m/val/", "/m/val/list/", "/m/val/list/#/", "/m/req/", "/m/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/list/#/k/", DUDO_TYPE_STR));
    // Counted from /m/req/#/val/, "../../../val" leads to /m/val, so each element of /m/req/ gets
    // the list declared there.
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    const char *values[][2] = {
        {"/vm/#1/peer", "/vm/#2/"},       {"/vm/#2/peer", "/vm/#1/"},
        {"/vm/#3/peer", "/vm/#3/"},       {"/vm/#1/kind", "disk"},
        {"/vm/#2/kind", "disk"},          {"/vm/#3/kind", "disk"},
        {"/vm/#1/kind/disk/size", "5"},   {"/vm/#3/kind/disk/size", "5"},
        {"/m/val/list/#1/k", "x"},        {"/m/val/list/#3/k", "x"},
        {"/m/req/#5/val/list/#2/k", "y"},
    };
    for (const auto &v : values) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, v[0], v[1]));
    }
    // The peers link #1 and #2 to each other and #3 to itself, so "$peer/b = 3" matches #1 through
    // #2, and "$peer/peer/b = 2" comes back to #1. Under /m/req/#5/ just #2 was set, but "$k != z"
    // also lists #1 and #3, which have values in /m/val/list/.
    const struct {
        std::string query;
        const char *matches;
    } cases[] = {
        {FROM + "$peer/b = 3", "/vm/#1/"},
        {FROM + "$peer/b = 0", "/vm/#3/"},
        {FROM + "$peer/peer/b = 2", "/vm/#1/"},
        {FROM + "$kind/disk/size = 5", "/vm/#1//vm/#3/"},
        {"SELECT FROM $/m/req/#5/val/list/# WHERE $k != z",
         "/m/req/#5/val/list/#1//m/req/#5/val/list/#2//m/req/#5/val/list/#3/"},
        {"SELECT FROM $/m/req/#5/val/list/# WHERE $k = y", "/m/req/#5/val/list/#2/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.matches, Run(c.query)) << c.query;
    }
    // Outside the selected branch the read fails, at whichever element it comes to.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#2/kind", "net"));
    // #1 has already matched when the read fails at #2, so its path follows the error; the run
    // stops there and #3, which would match, is not reported.
    EXPECT_EQ("<" + std::to_string(DUDO_E_ONEOF_VIOLATION) + " 1 kind/disk/size>/vm/#1/",
              Run(FROM + "$kind/disk/size = 5"));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#4/b", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#3/b", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/vm/#1"));
    // The query sees the uncommitted state: #3 now has b = 2, #4 has come into being through its
    // first value, and #1 is gone.
    EXPECT_EQ("/vm/#3//vm/#4/", Run(FROM + "$b = 2"));
    // Ending with FALSE discards the changes, so #1 is back with b = 2 and the other two no longer
    // match.
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ("/vm/#1/", Run(FROM + "$b = 2"));
}

}  // namespace
