// TUPLES sections as update lists: what a receiver builds from them and what a sender writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoCnxWire.h"
#include "dudoTestSupport.h"
#include "dudoUpdate.h"
#include "testPools.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// One line of a section as the sender writes it. A NULL value stands for no value, as the unsets
// use it, and Describe shows it as "-".
struct Line {
    DudoAction action;
    std::string path;  // relative to the section's root
    uint64 version;
    const char *value;
};

// Updates built or received here come from one counting pool, and TearDown expects nothing left in
// it. A test that makes a list or gets one back has to free it with DudoCnxFreeUpdates before it
// ends, or it fails even when its own checks pass.
class CnxTuplesTest : public ::testing::Test {
protected:
    void SetUp() override { mp = CountingPool::Make(); }
    void TearDown() override { EXPECT_EQ(0, CountingPool::live); }

    // Writes the lines of a TUPLES body and makes them readable.
    void Send(const std::vector<Line> &lines, bool endLine = true) { Send(wire, lines, endLine); }
    // Takes the pipe as a parameter so that a test can run several cases, each on a pipe of its
    // own. The previous path starts empty and is carried from line to line, because a path is
    // written relative to the one before it.
    static void Send(WirePipe &wire, const std::vector<Line> &lines, bool endLine)
    {
        char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
        for (const Line &l : lines) {
            DudoCnxWriteTupleLine(wire.pipe(), prev, l.action, l.path.c_str(), l.version, l.value);
        }
        // Without the end line the reader meets "after" where it expects the next action or the
        // end of the section.
        if (endLine) {
            DudoCnxWriteEndOfLine(wire.pipe());
        }
        // A marker behind the section: if it is the next token read, the body reader stopped
        // exactly at the section's end.
        wire.pipe()->WriteStr(wire.pipe(), "after");
        wire.Loop();
    }

    // "action path version value" per record.
    std::vector<std::string> Describe(DudoUpdateRecord *updates)
    {
        std::vector<std::string> out;
        for (DudoUpdateRecord *u = updates; u != NULL; u = DudoUpdateNext(&mp, u)) {
            const char *value = DudoUpdateValue(&mp, u);
            // The action shows as its number: 0 is a get, 1 a set and 2 an unset.
            out.push_back(std::to_string(u->info.action) + " " + DudoUpdatePath(&mp, u) + " " +
                          std::to_string(u->version) + " " + (value == NULL ? "-" : value));
        }
        return out;
    }

    // Appends a record behind prev and returns it, so that calls can be chained. The first record
    // of a list passes NULL.
    DudoUpdateRecord *Record(DudoAction action, const char *path, uint64 version, const char *value,
                             DudoUpdateRecord *prev)
    {
        DudoUpdateRecord *r = DudoUpdateRecordAlloc(&mp, action, path, value, version, 0, NULL);
        DudoUpdateLink(&mp, prev, r);
        return r;
    }

    MemPool mp;
    WirePipe wire;
};

TEST_F(CnxTuplesTest, UnsetsComeFirstPlainNodesBeforeElements)
{
    // The versions number the lines in sending order, so the expected list shows how they were
    // moved.
    Send({{DUDO_ACTION_SET, "a/", 1, "x"},
          {DUDO_ACTION_UNSET, "l/#3/", 2, NULL},
          {DUDO_ACTION_UNSET, "b/", 3, NULL},
          {DUDO_ACTION_GET, "c/", 4, "y"},
          {DUDO_ACTION_UNSET, "d/", 5, NULL}});
    DudoUpdateRecord *updates = NULL;
    ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &mp, "/m/", NULL, &updates), DUDO_S_OK);
    // Sent as 1 2 3 4 5, they come out as 3 5 2 1 4: the plain unsets b and d, then the unset of
    // element #3, then the set and the get. Within a group the sending order stays.
    EXPECT_EQ(Describe(updates),
              (std::vector<std::string>{"2 /m/b/ 3 -", "2 /m/d/ 5 -", "2 /m/l/#3/ 2 -",
                                        "1 /m/a/ 1 x", "0 /m/c/ 4 y"}));
    DudoCnxFreeUpdates(&mp, updates);
    char next[8];
    EXPECT_EQ(wire.pipe()->ReadStr(wire.pipe(), next, sizeof next), DUDO_S_FALSE);
    EXPECT_STREQ(next, "after");
}

TEST_F(CnxTuplesTest, ASectionForNoRootIsReadToItsEndAndDropped)
{
    Send({{DUDO_ACTION_SET, "a/", 1, "x"}, {DUDO_ACTION_UNSET, "b/", 2, NULL}});
    DudoUpdateRecord *updates = (DudoUpdateRecord *)&mp;  // must be overwritten
    // With no root there is nowhere to apply the lines, yet they must be consumed, or the next
    // section would be read from the middle of this one.
    ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &mp, NULL, NULL, &updates), DUDO_S_OK);
    EXPECT_EQ(updates, nullptr);
    char next[8];
    EXPECT_EQ(wire.pipe()->ReadStr(wire.pipe(), next, sizeof next), DUDO_S_FALSE);
    EXPECT_STREQ(next, "after");
}

TEST_F(CnxTuplesTest, ThePublisherPrefixesNewElementsOrRefusesTheLine)
{
    Send({{DUDO_ACTION_SET, "cmd/##k/op/", 1, "query"}});
    DudoUpdateRecord *updates = NULL;
    // The prefix goes in right after the "##" of the new element, so ##k becomes ##1f_k. The plain
    // parts cmd and op stay as they are.
    ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &mp, "/db/info/", "1f_", &updates), DUDO_S_OK);
    EXPECT_EQ(Describe(updates), (std::vector<std::string>{"1 /db/info/cmd/##1f_k/op/ 1 query"}));
    DudoCnxFreeUpdates(&mp, updates);

    WirePipe other;
    // Joined to "/db/" the path has 4 + 244 + 5 = 253 characters. The three of "1f_" make it 256,
    // which is too long.
    std::string longName(244, 'c');  // fits, but not with the prefix
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoCnxWriteTupleLine(other.pipe(), prev, DUDO_ACTION_SET, "a/", 1, "kept?");
    DudoCnxWriteTupleLine(other.pipe(), prev, DUDO_ACTION_SET, (longName + "/##k/").c_str(), 2,
                          "v");
    DudoCnxWriteEndOfLine(other.pipe());
    other.Loop();
    updates = (DudoUpdateRecord *)&mp;
    EXPECT_EQ(DudoCnxReadTuplesBody(other.pipe(), &mp, "/db/", "1f_", &updates),
              DUDO_E_INVALID_PATH);
    EXPECT_EQ(updates, nullptr);  // the lines read before are freed, nothing is applied
}

TEST_F(CnxTuplesTest, ABadLineFailsTheWholeSection)
{
    struct {
        std::vector<Line> lines;
        bool endLine;
        DudoRet ret;
    } cases[] = {
        {{{DUDO_ACTION_SET, "a/", 1, "x"}, {DUDO_ACTION_SET, "../../access/", 2, "x"}},
         true,
         DUDO_E_INVALID_PATH},
        {{{DUDO_ACTION_SET, "a/", 1, "x"}, {(DudoAction)7, "b/", 2, "x"}},
         true,
         DUDO_E_PIPE_BAD_TOKEN},
        {{{DUDO_ACTION_SET, "a/", 1, "x"}}, false, DUDO_E_PIPE_BAD_TOKEN},  // "after" as action
    };
    // A failed read may leave tokens behind, so the cases don't share a pipe.
    for (const auto &c : cases) {
        WirePipe fresh;
        Send(fresh, c.lines, c.endLine);
        DudoUpdateRecord *updates = NULL;
        EXPECT_EQ(DudoCnxReadTuplesBody(fresh.pipe(), &mp, "/m/", NULL, &updates), c.ret);
        EXPECT_EQ(updates, nullptr);
    }
}

TEST_F(CnxTuplesTest, TheWriterGivesTheGoldenBytesForAList)
{
    // The local root /l/ is cut off and the header names the peer's root /r/. A token is its
    // length, a space and its text. The second line's "1 2" after its action says that two
    // characters, "x/", are taken over from x/a/, so only "b/" follows. The unset's missing value
    // is the empty token "0 ".
    DudoUpdateRecord *head = Record(DUDO_ACTION_SET, "/l/x/a/", 0x1f, "on", NULL);
    Record(DUDO_ACTION_UNSET, "/l/x/b/", 0x20, NULL, head);
    ASSERT_EQ(DudoCnxWriteTuplesSection(wire.pipe(), &mp, "/r/", "/l/", head, NULL, NULL, NULL),
              DUDO_S_OK);
    EXPECT_EQ(wire.Take(), std::string("6 TUPLES3 /r/1 \n1 11 04 x/a/2 1f2 on1 \n"
                                       "1 21 22 b/2 200 1 \n1 \n"));
    DudoCnxFreeUpdates(&mp, head);
}

Bool RefuseSecret(void *data, const char *path, const char *, MemOffset, uint64)
{
    // The counter lets the test see how often the writer asked. Returning false keeps the record
    // from being sent.
    ++*(int *)data;
    return strstr(path, "secret") == NULL;
}

TEST_F(CnxTuplesTest, TheWriterSkipsWhatThePeerMustNotSee)
{
    // Only the first and third records arrive. The others are outside the root, carry another
    // connection's prefix, unset a prefixed element, or are refused by the callback.
    DudoUpdateRecord *head = Record(DUDO_ACTION_SET, "/l/plain/", 1, "p", NULL);
    DudoUpdateRecord *r = Record(DUDO_ACTION_SET, "/other/x/", 2, "outside", head);
    r = Record(DUDO_ACTION_SET, "/l/cmd/##1f_k/", 3, "mine", r);
    r = Record(DUDO_ACTION_SET, "/l/cmd/##2_k/", 4, "theirs", r);
    r = Record(DUDO_ACTION_UNSET, "/l/cmd/##1f_j/", 5, NULL, r);
    r = Record(DUDO_ACTION_SET, "/l/secret/", 6, "s", r);
    int asked = 0;
    ASSERT_EQ(DudoCnxWriteTuplesSection(wire.pipe(), &mp, "/l/", "/l/", head, "1f_", RefuseSecret,
                                        &asked),
              DUDO_S_OK);
    wire.Loop();
    char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
    uint32 section;
    // The body reader starts behind the header line, so the header has to be read first.
    ASSERT_GE(DudoCnxReadHeader(wire.pipe(), DUDO_SECTION_TUPLES, &section, name, arg), 0);
    DudoUpdateRecord *updates = NULL;
    ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &mp, "/peer/", NULL, &updates), DUDO_S_OK);
    EXPECT_EQ(Describe(updates),
              (std::vector<std::string>{"1 /peer/plain/ 1 p", "1 /peer/cmd/##k/ 3 mine"}));
    // The callback is asked for plain, ##1f_k and secret. Records dropped for other reasons never
    // reach it.
    EXPECT_EQ(asked, 3);
    DudoCnxFreeUpdates(&mp, updates);
    DudoCnxFreeUpdates(&mp, head);
}

}  // namespace
