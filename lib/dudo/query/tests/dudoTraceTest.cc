/*
 * Checks the exact text that the store writes when it traces, dumps and counts its state. Tests
 * that open the trace stream run their body in a child process, point TMPDIR at a fresh folder
 * before the first log call, and hand a nonzero value back to the parent on failure. The dump
 * tests share a fixture with a small tree under /t/ and compare what arrives in a memory stream,
 * the captured log or the captured standard output. Further tables cover which paths count as
 * secret and how a connection key is cut out of a command path.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dudoCb.h"
#include "dudoCmdInfo.h"
#include "dudoTestSupport.h"
#include "dudoTrace.h"
#include "testSupport.h"
#include "utilMisc.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// The trace stream is opened once per process, so every trace test runs in a child.
#define CHILD_EXPECT(cond)                          \
    do {                                            \
        if (!(cond)) {                              \
            fprintf(stderr, "failed: %s\n", #cond); \
            return __LINE__;                        \
        }                                           \
    } while (0)

// Names that begin with a dot are skipped, so "." and ".." never count. A folder that cannot be
// opened gives an empty list, the same as an empty folder.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // The null test sits in the loop condition, so readdir is not reached when opendir failed.
    for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

// The name depends on the calling thread, so it matches only when that thread also makes the log
// call that opens the file. Where several threads race to be first, the test has to list the
// folder instead.
std::string TraceName()
{
    return "dudo-" + std::to_string((unsigned long)Util_GetCurrentThreadId()) + ".log";
}

// TMPDIR is given without a final slash, so the separator has to be added when the path is built.
// The first call opens the file and announces it in the log; the second only appends, which is why
// one log line is expected for two trace lines.
TEST(Trace, TheFileIsPrivateInsideATmpdirWithoutTrailingSlash)
{
    TempDir tmp;
    int status = RunInChild([&]() {
        ScopedEnv env("TMPDIR", tmp.path().c_str());
        LogCapture log;
        DudoLog("one %d\n", 1);
        DudoLog("two\n");
        std::string file = tmp.file(TraceName());
        struct stat st;
        // lstat does not follow a link, so a symbolic link under this name would fail the
        // regular-file check below.
        CHILD_EXPECT(lstat(file.c_str(), &st) == 0);
        CHILD_EXPECT(S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600);
        // The file is read while the process that wrote it is still running, so each line must
        // have reached the file by the time DudoLog returns.
        CHILD_EXPECT(ReadFile(file) == "one 1\ntwo\n");
        CHILD_EXPECT(log.lines().size() == 1 && log.contains("DUDO Log file: " + file + "\n"));
        return 0;
    });
    EXPECT_EQ(0, status);
    // Not beside the folder: the child's thread has the parent's identifier.
    EXPECT_NE(0, access((tmp.path() + TraceName()).c_str(), F_OK));
}

// Eight threads race to make the first trace call. One file, one announcement and eight line ends
// show that the stream was opened once and that no thread's line was lost.
TEST(Trace, ConcurrentFirstCallsOpenOneFile)
{
    TempDir tmp;
    std::string dir = tmp.file("t");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    int status = RunInChild([&]() {
        // This TMPDIR value does end in a slash, the opposite case to the test above.
        ScopedEnv env("TMPDIR", (dir + "/").c_str());
        LogCapture log;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; i++) {
            threads.emplace_back([i]() { DudoLog("line %d\n", i); });
        }
        // All writers must have finished before the folder is listed and the lines are counted.
        for (std::thread &t : threads) {
            t.join();
        }
        std::vector<std::string> files = FilesIn(dir);
        CHILD_EXPECT(files.size() == 1);
        // The size check above returns early, so there is a first element here.
        std::string text = ReadFile(dir + "/" + files[0]);
        CHILD_EXPECT(std::count(text.begin(), text.end(), '\n') == 8);
        CHILD_EXPECT(log.lines().size() == 1);
        return 0;
    });
    EXPECT_EQ(0, status);
}

// Covers two ways for the open to fail: the folder does not exist, or the file name is already
// taken by a symbolic link. In both, the trace lines go to standard error. The link's target must
// keep its content, which shows that the open did not write through the link.
TEST(Trace, AnUncreatableFileFallsBackToStandardError)
{
    TempDir tmp;
    std::string target = tmp.write("target", "keep");
    const struct {
        const char *what;
        bool makeLink;
    } cases[] = {{"missing folder", false}, {"planted link", true}};
    for (const auto &c : cases) {
        int status = RunInChild([&]() {
            std::string dir = c.makeLink ? tmp.path() : tmp.file("missing");
            ScopedEnv env("TMPDIR", dir.c_str());
            std::string file = dir + "/" + TraceName();
            // Without a link to make, the left side is already true and symlink is not called.
            CHILD_EXPECT(!c.makeLink || symlink(target.c_str(), file.c_str()) == 0);
            LogCapture log;
            // Capturing starts just before the first trace call and ends before the checks, so the
            // message of a failed check still reaches the real standard error.
            testing::internal::CaptureStderr();
            DudoLog("first\n");
            DudoLog("second %s\n", "x");
            std::string err = testing::internal::GetCapturedStderr();
            CHILD_EXPECT(err == "first\nsecond x\n");
            // Two trace calls give one failure message: the outcome of the first open is kept and
            // not reported again.
            CHILD_EXPECT(log.lines().size() == 1);
            CHILD_EXPECT(log.contains("Failed to open DUDO Log file: " + file + "\n"));
            CHILD_EXPECT(ReadFile(target) == "keep");
            return 0;
        });
        EXPECT_EQ(0, status) << c.what;
    }
}

// Feeds tokens singly, as a connection would. FALSE marks a line with "<" and TRUE with ">". The
// value arrives two tokens after its path, so "hunter2" must be replaced because of "x/password/",
// while "plain" after "y/" shows that the hiding ends with that one value.
TEST(Trace, TokensShowDirectionAndConnectionAndHideSecretValues)
{
    TempDir tmp;
    int status = RunInChild([&]() {
        ScopedEnv env("TMPDIR", tmp.path().c_str());
        DudoDbH db = NULL;
        CHILD_EXPECT(Dudo_AllocDb(&db) == DUDO_S_OK);
        DudoCnx cnx = {};
        // The connection holds its path as an offset into the database's pool. The string
        // therefore has to come from that pool, outlive the last DudoLogToken call, and be freed
        // before the database is released.
        char *name = DudoPoolStrdup(&db->mp, "/db/connection/#c1/");
        cnx.path = DudoOffset(db, name);
        const char *tokens[] = {"TUPLES", "/r/", "\n", "1",  "0",  "x/password/", "1f", "hunter2",
                                "\n",     "1",   "0",  "y/", "20", "plain",       "\n"};
        for (const char *t : tokens) {
            DudoLogToken(db, &cnx, FALSE, t);
        }
        DudoLogToken(db, &cnx, TRUE, "VERSION");
        DudoPoolFree(&db->mp, name);
        Dudo_ReleaseDb(db);
        std::string text = ReadFile(tmp.file(TraceName()));
        // Position 0 pins this to the very first line of the file; the later searches accept a
        // match anywhere.
        CHILD_EXPECT(text.find("< TUPLES /db/connection/#c1/ \n") == 0);
        CHILD_EXPECT(text.find("< x/password/ /db/connection/#c1/ \n") != std::string::npos);
        // The whole file is searched, so the value may not appear on any line, whatever its
        // prefix.
        CHILD_EXPECT(text.find("hunter2") == std::string::npos);
        CHILD_EXPECT(text.find("< " DUDO_TRACE_REDACTED " /db/connection/#c1/ \n") !=
                     std::string::npos);
        CHILD_EXPECT(text.find("< plain /db/connection/#c1/ \n") != std::string::npos);
        CHILD_EXPECT(text.find("> VERSION /db/connection/#c1/ \n") != std::string::npos);
        return 0;
    });
    EXPECT_EQ(0, status);
}

// A component that ends in a password word counts in any position, even with more components below
// it, as in "/x/password/sub/". "/passwords/" does not count. "key" and "data" depend on what
// stands above them: "key" is secret below "vnc" but not directly below the element, and "data" is
// secret below "keyLocatorCacheRequest" but not below "k".
TEST(Trace, SecretPathsAreRecognised)
{
    const struct {
        const char *path;
        bool secret;
    } cases[] = {
        {"/vm/#1/user/cmd/##2/op/set/in/password/", true},
        {"/a/passwd", true},
        {"newPwd/", true},
        {"/vm/#1/cmd/##2/op/packageResourcesAndMVM/in/pocketKORUPassword/", true},
        {"/x/password/sub/", true},
        {"/vm/#1/cfg/vnc/key/", true},
        {"/k/keyLocatorCacheRequest/data/", true},
        {"/vm/#1/key/", false},
        {"/k/data/", false},
        {"/passwords/", false},
        {"/a/b/", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // The cast folds any nonzero result into true before the comparison.
        EXPECT_EQ(c.secret, (bool)DudoPathIsSecret(c.path)) << c.path;
    }
}

// Every test starts with /t/a = 1, /t/b = xyz and /t/c set and then unset. /t/password/ and /u/
// are declared but hold no value. Expected texts and counts below rely on this, so a change here
// shifts them.
class DumpTest : public DudoTest {
protected:
    void SetUp() override
    {
        // Must come first, because db and ctx belong to the base fixture and are used right after
        // it.
        DudoTest::SetUp();
        for (const char *p : {"/t/", "/t/a/", "/t/b/", "/t/c/", "/t/password/", "/u/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/a", "1"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/b", "xyz"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/c", "gone"));
        // Unsetting is not the same as never setting: the tuple stays, with its last value "gone",
        // and is marked as not set. The dumps show it and the statistics count it.
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/t/c"));
    }

    // Hands fn a memory stream and returns what it wrote. The buffer and its size are only
    // dependable after a flush or close, so fclose comes before the copy, and the buffer is the
    // caller's to free.
    template <class Fn>
    std::string Written(Fn fn)
    {
        char *text = NULL;
        size_t size = 0;
        FILE *file = open_memstream(&text, &size);
        fn(file);
        fclose(file);
        std::string result(text, size);
        free(text);
        return result;
    }

    // Serves as the last argument of the registrations below and does nothing if it is called.
    static void Ignore(void *, void *, DudoUpdateInfo *) {}
};

// The version of /t/c/ is read from the tuple, so the test does not fix what an unset does to it,
// while the values set once must show version 1. /t/password/ is absent from the output because it
// has no value yet.
TEST_F(DumpTest, TuplesShowValueVersionAndUnsetState)
{
    DudoTuple *c = Tuple("/t/c/");
    ASSERT_NE(nullptr, c);
    std::string expected = "/t/a/ = 1 (1)\n/t/b/ = xyz (1)\n/t/c/ = gone (" +
                           std::to_string(c->version) + ") not set\n";
    EXPECT_EQ(expected, Written([&](FILE *f) { Dudo_DumpTuples(f, "/t", db); }));
    // A declared node without a value writes nothing at all.
    EXPECT_EQ("", Written([&](FILE *f) { Dudo_DumpTuples(f, "/u/", db); }));

    LogCapture log;
    Dudo_DumpSetUnset(ctx, "/t/");
    EXPECT_EQ((std::vector<std::string>{"  SET(/t/a/, 1)\n", "  SET(/t/b/, xyz)\n",
                                        "UNSET(/t/c/, gone)\n"}),
              log.lines());
}

TEST_F(DumpTest, TreeStatsCountUnsetTuplesButNotTheirValues)
{
    // Starting at -1 makes an output that was never written stand out from a true zero.
    int32 tuples = -1, paths = -1, values = -1, reserved = -1;
    // The relative path below is resolved against this one: "../t" from /u/ is /t.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/u/"));
    EXPECT_EQ(DUDO_S_OK, Dudo_GetTreeStats(ctx, "../t", &tuples, &paths, &values, &reserved));
    EXPECT_EQ(3, tuples);
    // Three tuples, each with a path of five characters such as "/t/a/", without terminators.
    EXPECT_EQ(3 * 5, paths);
    // "1" and "xyz" give 1 + 3 = 4. The four characters of "gone" are left out, although its tuple
    // and path are counted.
    EXPECT_EQ(4, values);
    EXPECT_EQ(0, reserved);
    // Climbing above the root must give a negative result, that is, an error.
    EXPECT_GT(0, Dudo_GetTreeStats(ctx, "../../..", &tuples, &paths, &values, &reserved));
}

// Takes one secret value through four outputs: the tuple dump, the set and unset list, the printed
// tree and the update dump. A new output of values needs its own check here.
TEST_F(DumpTest, SecretValuesNeverAppear)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/password", "hunter2"));
    std::string dump = Written([&](FILE *f) { Dudo_DumpTuples(f, "/t/password/", db); });
    EXPECT_EQ("/t/password/ = " DUDO_TRACE_REDACTED " (1)\n", dump);
    LogCapture log;
    Dudo_DumpSetUnset(ctx, "/t/password");
    EXPECT_EQ(std::vector<std::string>{"  SET(/t/password/, " DUDO_TRACE_REDACTED ")\n"},
              log.lines());
    testing::internal::CaptureStdout();
    Dudo_PrintTree(ctx, "/t/", FALSE);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, printed.find("hunter2")) << printed;
    EXPECT_NE(std::string::npos, printed.find(DUDO_TRACE_REDACTED)) << printed;
    // This record is made by hand and linked to nothing, so the test must return it to the same
    // pool. Its version 2 shows up as "(2)" in the expected line.
    DudoUpdateRecord *u =
        DudoUpdateRecordAlloc(&db->mp, DUDO_ACTION_SET, "/t/password/", "hunter2", 2, 0, NULL);
    EXPECT_EQ("SET /t/password/ -> " DUDO_TRACE_REDACTED " (2) (0)\n",
              Written([&](FILE *f) { Dudo_DumpUpdates(f, u, db); }));
    DudoUpdateRecordFree(&db->mp, u);
}

// The data of an answer given as a password never appears either.
TEST_F(DumpTest, AnswerDataGivenAsAPasswordNeverAppears)
{
    for (const char *p : {"/t/in/", "/t/in/data/", "/t/in/password/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
    }
    // Set before the data, so that the password answer is already in place when the sibling value
    // is stored and dumped.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/in/password", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/in/data", "hunter3"));
    std::string dump = Written([&](FILE *f) { Dudo_DumpTuples(f, "/t/in/data/", db); });
    EXPECT_EQ("/t/in/data/ = " DUDO_TRACE_REDACTED " (1)\n", dump);
    testing::internal::CaptureStdout();
    Dudo_PrintTree(ctx, "/t/in/", FALSE);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, printed.find("hunter3")) << printed;
    DudoUpdateRecord *u =
        DudoUpdateRecordAlloc(&db->mp, DUDO_ACTION_SET, "/t/in/data/", "hunter3", 2, 0, NULL);
    // Only the absence of the value is checked here, not the exact wording of the line.
    EXPECT_EQ(std::string::npos,
              Written([&](FILE *f) { Dudo_DumpUpdates(f, u, db); }).find("hunter3"));
    DudoUpdateRecordFree(&db->mp, u);
}

// Each row gives a record and the line it must print. The last number is the skip flag. An action
// value of 5 prints as UNSET, and the local flag turns UNSET into LOCAL_UNSET.
TEST_F(DumpTest, UpdatesShowTheirActionWords)
{
    const struct {
        DudoAction action;
        bool localUnset;
        bool skip;
        const char *line;
    } cases[] = {
        {DUDO_ACTION_GET, false, false, "GET /t/a/ -> v (7) (0)\n"},
        {DUDO_ACTION_SET, false, true, "SET /t/a/ -> v (7) (1)\n"},
        {DUDO_ACTION_UNSET, false, false, "UNSET /t/a/ -> v (7) (0)\n"},
        {(DudoAction)5, false, false, "UNSET /t/a/ -> v (7) (0)\n"},
        {DUDO_ACTION_UNSET, true, false, "LOCAL_UNSET /t/a/ -> v (7) (0)\n"},
    };
    DudoUpdateRecord *head = NULL;
    DudoUpdateRecord *tail = NULL;
    std::string expected;
    for (const auto &c : cases) {
        DudoUpdateRecord *r = DudoUpdateRecordAlloc(&db->mp, c.action, "/t/a/", "v", 7, 0, NULL);
        r->info.isLocalArrayUnset = c.localUnset;
        r->skip = c.skip;
        // On the first pass tail is still null and the record becomes the head. Later ones are
        // linked behind the tail, so the dump follows the order of the table.
        DudoUpdateLink(&db->mp, tail, r);
        head = head == NULL ? r : head;
        tail = r;
        expected += c.line;
    }
    EXPECT_EQ(expected, Written([&](FILE *f) { Dudo_DumpUpdates(f, head, db); }));
    while (head != NULL) {
        // The link is stored in the record, so it must be read before the record is freed.
        DudoUpdateRecord *next = DudoUpdateNext(&db->mp, head);
        DudoUpdateRecordFree(&db->mp, head);
        head = next;
    }
}

TEST_F(DumpTest, CallbacksAreCountedAndListedPerContext)
{
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    {
        // The inner scope keeps this capture apart from the one made after the registrations.
        LogCapture log;
        Dudo_PrintCallbacks(db);
        EXPECT_EQ("Call back list : \n", log.lines().front());
        EXPECT_EQ("Total number of callbacks = 0\n", log.lines().back());
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/t/a", 0, (void *)Ignore));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/t/", DUDO_CB_SUBTREE, (void *)Ignore));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(other, "/u/", 0, (void *)Ignore));
    // The count per context covers only that context's registrations, while the count for the
    // database adds them up: 2 + 1 = 3.
    EXPECT_EQ(2, Dudo_CountCtxCallbacks(db, ctx));
    EXPECT_EQ(1, Dudo_CountCtxCallbacks(db, other));
    EXPECT_EQ(3, Dudo_CountDbCallbacks(db));

    LogCapture log;
    Dudo_PrintCallbacks(db);
    char subtree[64];
    // Flags are printed in hexadecimal, so the expected text is built from the constant.
    snprintf(subtree, sizeof subtree, "CB 0 : /t/ (%x) \n", (unsigned)DUDO_CB_SUBTREE);
    // Numbers start again at 0 for each context, and the latest registration comes first: /t/a was
    // registered before /t/, so it is number 1.
    for (const std::string &line :
         {std::string("CB 1 : /t/a/ (0) \n"), std::string(subtree),
          std::string("CB 0 : /u/ (0) \n"), std::string("Total number of callbacks = 3\n")}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    char header[64];
    // The address printed is that of the context's record, not of the handle the caller holds.
    snprintf(header, sizeof header, "On context %p : \n", (void *)ctx->_ctx);
    EXPECT_TRUE(log.contains(header));
    Dudo_FreeCtx(other);
}

// Without mounts not even a heading is written.
TEST_F(DumpTest, AnEmptyMountTableWritesNothing)
{
    EXPECT_EQ("", Written([&](FILE *f) { Dudo_DumpMounts(f, db); }));
}

// Builds one state with a delivered-to queue, an empty queue and an open transaction, then
// compares the complete dump, line by line, in both modes.
TEST_F(DumpTest, TheDbDumpListsContextsAndRegistrationsWithQueuedChanges)
{
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_CTX_NAME, (uintptr_t) "main"));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/t/a", DUDO_CB_LIST, (void *)Ignore));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/u", DUDO_CB_LIST, (void *)Ignore));
    // Made outside a transaction, so it commits at once and queues one update on the /t/a
    // registration of ctx.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/t/a", "2"));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
    // This change stays in the open transaction. It is why the other context shows one statement
    // and why the /u registration still has no update.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/u", "x"));

    char header[128];
    // Every database declares its /db/ tree, whose cross-references count here.
    snprintf(header, sizeof header, "Dudo tuples=%d schema=%d xrefs=%d subs=0 cnxs=0\n",
             Dudo_CountNodes(db, "/", FALSE), Dudo_CountNodes(db, "/", TRUE),
             (int)OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(db, db->_db->xrefs)));
    std::vector<std::string> contexts;
    int number = 1;
    // Contexts are chained by offsets and 0 ends the chain. Building the expected lines in this
    // order gives them the same numbers as in the dump.
    for (MemOffset c = db->_db->contexts; c != 0; c = DudoAt<_DudoCtx>(db, c)->next) {
        _DudoCtx *record = DudoAt<_DudoCtx>(db, c);
        char line[128];
        snprintf(line, sizeof line, "Context(%2d)=%p stmts=%-8d name=%s\n", number++,
                 (void *)record, record == other->_ctx ? 1 : 0,
                 record == ctx->_ctx ? "main" : "(null)");
        contexts.push_back(line);
    }
    ASSERT_EQ(2u, contexts.size());
    // The short form lists only registrations with queued updates. The verbose form adds the idle
    // ones, the latest registration first, so /u/ precedes /t/a/.
    const struct {
        Bool verbose;
        std::vector<std::string> registrations;
    } cases[] = {
        {FALSE, {"   updates=1        path=/t/a/\n"}},
        {TRUE, {"   updates=0        path=/u/\n", "   updates=1        path=/t/a/\n"}},
    };
    for (const auto &c : cases) {
        LogCapture log;
        Dudo_DumpDb(db, c.verbose);
        std::vector<std::string> expected = {
            "\n*********************************************************\n", header};
        for (const std::string &context : contexts) {
            expected.push_back(context);
            // Both registrations belong to the context named "main", so their lines follow its
            // line only.
            if (context.find("main") != std::string::npos) {
                expected.insert(expected.end(), c.registrations.begin(), c.registrations.end());
            }
        }
        EXPECT_EQ(expected, log.lines()) << c.verbose;
    }
    // FALSE ends the transaction without committing, before its context is freed.
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(other, FALSE));
    Dudo_FreeCtx(other);
}

// Each level indents by two spaces: the root by none, "t" by two and "a" by four. Only "a" carries
// a registration, and the size of 3 counts these three nodes. Reference counts are read from the
// tree, so the test checks how they are printed and not what they are.
TEST_F(DumpTest, TheCallbackTreeDumpIndentsPerLevel)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/t/a", 0, (void *)Ignore));
    const OffPathTree *tree = DudoAt<OffPathTree>(db, db->_db->callbacks);
    DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, ctx->_ctx->callbacks);
    LogCapture log;
    CbtreeDump(tree);
    std::string text;
    // Joining the captured pieces makes the check independent of how the dump splits its lines
    // over log calls.
    for (const std::string &line : log.lines()) {
        text += line;
    }
    char item[128];
    snprintf(item, sizeof item, " [ /t/a/,%p ]", (void *)DudoCtxCallbackReg(db, cb));
    const OffPathTreeNode *root = OffPathTree_Root(tree);
    const OffPathTreeNode *t = OffPathTree_FindChild(tree, root, "t");
    const OffPathTreeNode *a = OffPathTree_FindChild(tree, t, "a");
    ASSERT_NE(nullptr, a);
    std::string expected = std::string(OffPathTree_GetName(tree, root)) + "(" +
                           std::to_string(OffPathTree_RefCount(tree, root)) + ") \n" + "  t(" +
                           std::to_string(OffPathTree_RefCount(tree, t)) + ") \n" + "    a(" +
                           std::to_string(OffPathTree_RefCount(tree, a)) + ") " + item + "\n" +
                           "Size = 3\n";
    EXPECT_EQ(expected, text);
}

// The key is the text between "##" and the first "_" of the same path element, so "##c3_5" gives
// "c3". With no "_" in that element, or nothing before it, the result is DUDO_S_FALSE. A path with
// no element starting with "##" is an invalid argument. Of two such elements the first one
// decides.
TEST(CmdInfo, TheConnectionKeyIsReadFromTheFirstNewElement)
{
    const struct {
        const char *path;
        DudoRet ret;
        const char *key;
    } cases[] = {
        {"/vm/#1/cmd/##c3_5/op/x/", DUDO_S_OK, "c3"},
        {"/vm/#1/cmd/##c3_5", DUDO_S_OK, "c3"},
        {"/vm/#1/cmd/##5/", DUDO_S_FALSE, ""},
        {"/vm/#1/cmd/##5/a_b/", DUDO_S_FALSE, ""},  // "_" beyond the element
        {"/vm/#1/cmd/##_5/", DUDO_S_FALSE, ""},
        {"/vm/#1/cmd/##a_1/x/##b_2/", DUDO_S_OK, "a"},
        {"/vm/#1/cmd/#c3_5/", DUDO_E_INVALID_ARG, ""},
        {"a##c3_5/", DUDO_E_INVALID_ARG, ""},
    };
    for (const auto &c : cases) {
        // The old content shows that the buffer is emptied on every result without a key.
        char key[DUDO_PATH_BUF_SIZE] = "junk";
        EXPECT_EQ(c.ret, DudoCmdCnxId(c.path, key)) << c.path;
        EXPECT_STREQ(c.key, key) << c.path;
        // The check without an output buffer must agree with the parser on each path.
        EXPECT_EQ(c.ret, DudoCmdIsCnxElement(c.path)) << c.path;
    }
}

TEST_F(DumpTest, TheConnectionTagFollowsTheCommandsKey)
{
    // The database may already declare these nodes itself, so only the missing ones are added.
    for (const char *p : {"/db/", "/db/connection/", "/db/connection/#/"}) {
        if (Dudo_CheckSchemaPath(ctx, p) != DUDO_S_OK) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
    }
    if (Dudo_CheckSchemaPath(ctx, "/db/connection/#/tag/") != DUDO_S_OK) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/db/connection/#/tag/", DUDO_TYPE_STR));
    }
    // "##c3_5" leads to the key "c3", so the tag lands in /db/connection/#c3/tag.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCmdCnxTag(ctx, "/vm/#1/cmd/##c3_5/op/", "mine"));
    EXPECT_EQ("mine", Get("/db/connection/#c3/tag"));
    char *tag = NULL;
    // Another command path with the same key finds the same tag: neither the part after "_" nor
    // the rest of the path matters. The returned string belongs to the caller, who frees it.
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCmdCnxTag(ctx, "/x/##c3_9/", &tag));
    EXPECT_STREQ("mine", tag);
    free(tag);
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_SetCmdCnxTag(ctx, "/vm/#1/cmd/##5/", "x"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetCmdCnxTag(ctx, "/vm/#1/", &tag));
}

}  // namespace
