// Sections received by the two ends of a connection: a publisher database and a subscriber
// database that mounts the publisher's "/r/" at "/m/".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoTestSupport.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// Feeds sections to DudoCnxRecvSection on both ends of a connection and checks the databases, the
// log and the answers sent back. The two DudoCnx records are set up by hand, each with its own
// pipe and database. Input comes from the real writers or, token by token, from Raw; RecvUntil
// reads several sections and StatusSent decodes the publisher's reply. CnxCommitTest builds on
// this by joining the two pipes, so that a commit on the subscriber reaches the publisher and its
// STATUS comes back. Subscriptions must be dropped before the locks, strings and databases they
// use.
class CnxRecvTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        DudoCnxRegisterOps();  // the records below are made by hand
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&sub));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(sub, &subCtx));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/"));
        // The last argument holds the protection bits the tests rely on: with 7 a peer may write
        // the node, with 1 it receives the schema but its write is refused.
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/name/", DUDO_TYPE_STR, NULL, 7));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/ro/", DUDO_TYPE_STR, NULL, 1));
        ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/"));

        pub.type = DUDO_CNX_PUB;
        pub.db = db;
        pub.active = 1;
        pub.ctx = ctx;
        pub.pipe = toPub.pipe();
        // The prefix keeps the elements of different peers apart: the peer's "##k" is "##1_k" in
        // the publisher's tree.
        pub.prefix = Own(db, "1_");
        // Sections are received with the lock held, as the pump holds it: refusals start
        // sending at once.
        ASSERT_TRUE(SyncRecMutex_Init(&pub.lock, NULL));
        DudoCnxLock(&pub);

        subCnx.type = DUDO_CNX_SUB;
        subCnx.active = 1;
        subCnx.refCount = 1;  // the fixture holds the reference the table would
        subCnx.db = sub;
        subCnx.ctx = subCtx;
        subCnx.pipe = toSub.pipe();
        OffRBTree *set = OffRBTree_Create();
        // The key is the local path and the value points to the remote one, so "/m/" here stands
        // for the peer's "/r/". The publisher's set in SubscribePub carries 0 instead, as its
        // paths are not renamed.
        OffRBTree_Insert(set, "/m/", (uintptr_t) "/r/");
        ASSERT_TRUE(DudoCnxAddSubscriptions(sub, &subCnx, set));
        OffRBTree_Destroy(set);
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(sub, sub->_db->mounts);
        ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(sub, &subCnx)));
    }
    // The subscriber's subscription of "/r/", as its SUBSCRIBE would have made it.
    void SubscribePub()
    {
        OffRBTree *set = OffRBTree_Create();
        OffRBTree_Insert(set, "/r/", 0);
        ASSERT_TRUE(DudoCnxAddSubscriptions(db, &pub, set));
        OffRBTree_Destroy(set);
    }
    // Drops every subscription of the connection and its arrays.
    static void DropAll(DudoDbH d, DudoCnx *cnx)
    {
        // The set is completed before anything is removed, because the removal changes the count
        // this loop runs over.
        OffRBTree *set = OffRBTree_Create();
        for (uint32 i = 0; i < cnx->count; i++) {
            MemOffset path = DudoAt<MemOffset>(d, cnx->localPaths)[i];
            OffRBTree_Insert(set, DudoAt<const char>(d, path), 0);
        }
        DudoCnxRemoveSubscriptions(d, cnx, set, FALSE);
        OffRBTree_Destroy(set);
        DudoPoolFreeOffset(&d->mp, cnx->localPaths);
        DudoPoolFreeOffset(&d->mp, cnx->remotePaths);
        OffRBTreePrefix_Destroy(DudoAt<OffRBTreePrefix>(d, cnx->endedPaths));
    }

    void TearDown() override
    {
        // The order matters: subscriptions go while both databases are usable, the lock is
        // released before it is destroyed, and the strings return to their pools before sub is
        // released.
        DropAll(db, &pub);
        DropAll(sub, &subCnx);
        DudoCnxUnlock(&pub);
        SyncRecMutex_Destroy(&pub.lock);
        // Each string is stored with its database, since it has to go back to the pool it came
        // from.
        for (auto [d, p] : owned) {
            DudoPoolFree(&d->mp, p);
        }
        Dudo_FreeCtx(subCtx);
        EXPECT_EQ(0, Dudo_ReleaseDb(sub));
        DudoTest::TearDown();
    }

    MemOffset Own(DudoDbH d, const char *text)
    {
        char *copy = DudoPoolStrdup(&d->mp, text);
        owned.push_back({d, copy});
        return DudoOffset(d, copy);
    }

    static void Raw(WirePipe &wire, const std::vector<std::string> &tokens)
    {
        // Line ends are tokens of their own. A section is a header line, its body lines and a lone
        // "\n" that closes it; writing the tokens singly lets a test leave out or spoil any of
        // them.
        for (const auto &t : tokens) {
            wire.pipe()->WriteStr(wire.pipe(), t.c_str());
        }
        wire.Loop();
    }

    // Sections until one of the wanted kind was handled; the last result.
    DudoRet RecvUntil(DudoDbH d, DudoCnx *cnx, uint32 accepted, uint32 until)
    {
        // An error ends the loop at once, and so does the wanted section. Ten sections without
        // either count as a failure, so the loop cannot run on.
        for (int i = 0; i < 10; i++) {
            uint32 section = 0;
            DudoRet ret = DudoCnxRecvSection(d, cnx, accepted, &section);
            if (ret < 0 || section == until) {
                return ret;
            }
        }
        return DUDO_E_FAIL;
    }

    // The STATUS code the publisher answered with.
    DudoRet StatusSent() { return StatusSent(toPub); }
    static DudoRet StatusSent(WirePipe &w)
    {
        // What the publisher wrote is taken out of its pipe and parsed through a separate one, as
        // a peer would read it. Only the first section is looked at.
        w.Flush();
        std::string bytes = w.Take();
        WirePipe reader;
        reader.Feed(bytes);
        char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
        uint32 section = 0;
        if (DudoCnxReadHeader(reader.pipe(), 0xff, &section, name, arg) < 0 ||
            section != DUDO_SECTION_STATUS) {
            // 1000 matches none of the codes the tests expect, so an absent answer or another kind
            // of section fails the comparison.
            return 1000;
        }
        return atoi(arg);
    }

    std::string SubGet(const char *path) { return Get(path, subCtx); }

    DudoDbH sub = NULL;
    DudoCtxH subCtx = NULL;
    DudoCnx pub = {};
    DudoCnx subCnx = {};
    WirePipe toPub, toSub;
    std::vector<std::pair<DudoDbH, void *>> owned;
};

// VERSION and SUBSCRIBE are left out, so a subscriber using this mask refuses even a well-formed
// VERSION section.
const uint32 kSubMask = DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES |
                        DUDO_SECTION_SCHEMA | DUDO_SECTION_PUBLISH;

TEST_F(CnxRecvTest, TheSubscriberTakesSchemaAndTuplesUntilPublish)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "alpha"));
    ASSERT_EQ(DudoCnxWriteSchemaForPath(toSub.pipe(), db, "/r/"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteTuplesForPath(toSub.pipe(), db, "/r/", NULL, NULL, NULL), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWritePublish(toSub.pipe()), DUDO_S_OK);
    toSub.Loop();
    // The schema has to be handled before the tuples that need it; reading on to PUBLISH takes the
    // sections in the order they were written.
    EXPECT_GE(RecvUntil(sub, &subCnx, kSubMask, DUDO_SECTION_PUBLISH), 0);
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    // No value was ever set for "/r/ro/", so its presence shows that schemas travel independently
    // of tuples.
    EXPECT_TRUE(DudoDbSchemaExists(sub, "/m/ro/"));
}

TEST_F(CnxRecvTest, SchemaAddedBelowASubscriptionIsMapped)
{
    // The path lies below the subscription and is not one itself: "/r/" is replaced by "/m/" and
    // "new/" is kept. No tuple is sent, so the "3" read later is the default carried by the
    // schema.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/new/", DUDO_TYPE_INT, "3"));
    ASSERT_EQ(DudoCnxWriteSchemaForPath(toSub.pipe(), db, "/r/new/"), DUDO_S_OK);
    toSub.Loop();
    EXPECT_GE(DudoCnxRecvSection(sub, &subCnx, kSubMask, NULL), 0);
    EXPECT_EQ(SubGet("/m/new"), "3");
}

TEST_F(CnxRecvTest, TuplesForAPathNotSubscribedAreReadAndDropped)
{
    // The END behind the section serves as a marker for where reading stopped.
    Raw(toSub, {"TUPLES", "/elsewhere/", "\n", "1", "0", "name/", "1", "x", "\n", "\n", "END", "\n",
                "\n"});
    LogCapture log;
    uint32 section = 0;
    EXPECT_GE(DudoCnxRecvSection(sub, &subCnx, kSubMask, &section), 0);
    EXPECT_EQ(section, (uint32)DUDO_SECTION_TUPLES);
    EXPECT_TRUE(log.contains("DudoCnxRecvTuples got invalid remote path /elsewhere/\n"));
    // Only "/m/" is declared in sub, so "/m/name" gives an error here, not "<unset>".
    EXPECT_EQ(SubGet("/m/name"), "<error -2>");
    char next[8];
    EXPECT_GE(toSub.pipe()->ReadStr(toSub.pipe(), next, sizeof next), 0);
    EXPECT_STREQ(next, "END");  // the whole section was read
}

TEST_F(CnxRecvTest, ThePublisherAnswersEveryTuplesSectionWithAStatus)
{
    // Without a subscription the publisher would refuse the commits below as lying outside.
    SubscribePub();
    // A peer's new element gets the connection prefix.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/cmd/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/cmd/##/", DUDO_TYPE_STR, NULL, 7));
    // The root "/r/" and the name "cmd/##k/" give "/r/cmd/##k/", and the prefix "1_" turns that
    // into "/r/cmd/##1_k/".
    Raw(toPub, {"TUPLES", "/r/", "\n", "1", "0", "cmd/##k/", "1", "go", "\n", "\n"});
    EXPECT_GE(DudoCnxRecvSection(db, &pub, 0xae, NULL), 0);
    EXPECT_EQ(StatusSent(), DUDO_S_OK);
    EXPECT_EQ(Get("/r/cmd/##1_k"), "go");

    // Protection bits refuse the list, which is not an error of the section.
    LogCapture log;
    // "name/" alone would be accepted, but "ro/" is not writable for a peer. The list is taken or
    // refused as a whole, so the value for "name/" must not be stored either.
    Raw(toPub, {"TUPLES", "/r/", "\n", "1", "0", "name/", "1", "a", "\n", "1", "0", "ro/", "1", "b",
                "\n", "\n"});
    EXPECT_GE(DudoCnxRecvSection(db, &pub, 0xae, NULL), 0);
    EXPECT_EQ(StatusSent(), DUDO_E_ACCESS_DENIED);
    EXPECT_EQ(Get("/r/name"), "<unset>");
}

// A subscriber commits only inside what it subscribed: a list whose root lies elsewhere, or
// climbs out of the subscription, is refused with a STATUS and writes nothing; the connection
// goes on.
TEST_F(CnxRecvTest, ThePublisherRefusesACommitOutsideTheSubscription)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/other/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/other/name/", DUDO_TYPE_STR, NULL, 7));
    SubscribePub();
    // "/other/" and "/" lie outside "/r/", "/r/../other/" climbs out of it, "/r//" has an empty
    // component, and "/rx/" merely begins with the same letters.
    for (const char *root : {"/other/", "/", "/r/../other/", "/r//", "/rx/"}) {
        SCOPED_TRACE(root);
        LogCapture log;
        Raw(toPub, {"TUPLES", root, "\n", "1", "0", "name/", "1", "intruder", "\n", "\n"});
        EXPECT_GE(DudoCnxRecvSection(db, &pub, 0xae, NULL), 0);
        EXPECT_EQ(StatusSent(), DUDO_E_ACCESS_DENIED);
        EXPECT_TRUE(log.contains("outside the subscriptions"));
        // Both nodes are checked because a wrongly accepted root could have written to either of
        // them.
        EXPECT_EQ(Get("/other/name"), "<unset>");
        EXPECT_EQ(Get("/r/name"), "<unset>");
    }
    // The same list inside the subscription is taken.
    Raw(toPub, {"TUPLES", "/r/", "\n", "1", "0", "name/", "1", "ok", "\n", "\n"});
    // This goes through the same pipe as the refused lists, so it also shows that each of those
    // was read to its end.
    EXPECT_GE(DudoCnxRecvSection(db, &pub, 0xae, NULL), 0);
    EXPECT_EQ(StatusSent(), DUDO_S_OK);
    EXPECT_EQ(Get("/r/name"), "ok");
}

TEST_F(CnxRecvTest, VersionsAreExchangedByTheSidesRules)
{
    // 1.3 is refused, yet the publisher still sends its own version, 1.2, followed by a STATUS
    // with the reason.
    Raw(toPub, {"VERSION", "\n", "1", "3", "\n", "\n"});
    EXPECT_EQ(DudoCnxRecvSection(db, &pub, 0xae, NULL), DUDO_E_PIPE_BAD_VERSION);
    toPub.Flush();
    std::string reply = toPub.Take();
    // On the wire each token is its length, a space and its text, with nothing in between.
    // "VERSION", "\n", "1" and "2" therefore become "7 VERSION", "1 \n", "1 1" and "1 2".
    EXPECT_NE(reply.find("7 VERSION1 \n1 11 2"), std::string::npos);
    EXPECT_NE(reply.find("6 STATUS3 -28"), std::string::npos);

    Raw(toPub, {"VERSION", "\n", "1", "2", "\n", "\n"});
    EXPECT_EQ(DudoCnxRecvSection(db, &pub, 0xae, NULL), DUDO_S_OK);
    // Discards the answer to the accepted version.
    toPub.Take();

    const uint32 connect = DUDO_SECTION_VERSION | DUDO_SECTION_STATUS;
    // The subscriber is less strict than the publisher: it accepts 7.9 and records the major
    // number, but a part that is not a number fails.
    Raw(toSub, {"VERSION", "\n", "7", "9", "\n", "\n"});
    EXPECT_GE(DudoCnxRecvSection(sub, &subCnx, connect, NULL), 0);
    EXPECT_EQ(subCnx.peerMajor, 7);
    Raw(toSub, {"VERSION", "\n", "1", "two", "\n", "\n"});
    EXPECT_EQ(DudoCnxRecvSection(sub, &subCnx, connect, NULL), DUDO_E_PIPE_BAD_VERSION);
}

TEST_F(CnxRecvTest, BadInputFailsTheSectionAndLeavesTheTreeAlone)
{
    // failedLog separates two stages. An unknown, unaccepted or overlong section name is turned
    // down before a handler runs and logs nothing here; an error inside a section is logged. A
    // STATUS of -20 is well formed, but its code becomes the result. The last case lacks the
    // closing "\n", so its complete tuple must not be applied.
    struct {
        std::vector<std::string> tokens;
        DudoRet ret;
        bool failedLog;
    } cases[] = {
        {{"NOSUCH", "\n", "\n"}, DUDO_E_PIPE_BAD_TOKEN, false},
        {{"VERSION", "\n", "1", "2", "\n", "\n"}, DUDO_E_PIPE_BAD_TOKEN, false},  // not accepted
        {{std::string(64, 'T'), "\n"}, DUDO_E_BUFFER_TOO_SMALL, false},
        {{"STATUS", "-20", "\n", "\n"}, DUDO_E_STALE_DATA, true},
        {{"STATUS", "0", "\n", "x", "\n"}, DUDO_E_PIPE_BAD_TOKEN, true},
        {{"PUBLISH", "\n", "extra", "\n"}, DUDO_E_PIPE_BAD_TOKEN, true},
        {{"SCHEMA", "/unknown/", "\n", "\n"}, DUDO_E_INVALID_PATH, true},
        // Below the subscription, but climbing out of it.
        {{"SCHEMA", "/r/../../db/", "\n", "\n"}, DUDO_E_INVALID_PATH, true},
        {{"SCHEMA", "/r/x/../../../db/", "\n", "\n"}, DUDO_E_INVALID_PATH, true},
        {{"SCHEMA", "/r/./x/", "\n", "\n"}, DUDO_E_INVALID_PATH, true},
        {{"SCHEMA", "/r//x/", "\n", "\n"}, DUDO_E_INVALID_PATH, true},
        {{"TUPLES", "/r/", "\n", "1", "0", "../../db/x/", "1", "v", "\n", "\n"},
         DUDO_E_INVALID_PATH,
         true},
        {{"TUPLES", "/r/", "\n", "1", "0", "name/", "zz", "v", "\n", "\n"},
         DUDO_E_PIPE_BAD_TOKEN,
         true},
        {{"TUPLES", "/r/", "\n", "1", "0", "name/", "1", "v", "\n"}, DUDO_E_PIPE_WOULD_BLOCK, true},
    };
    for (const auto &c : cases) {
        // A failed section can leave tokens unread, so each case has its own pipe.
        WirePipe wire;
        subCnx.pipe = wire.pipe();
        Raw(wire, c.tokens);
        LogCapture log;
        EXPECT_EQ(DudoCnxRecvSection(sub, &subCnx, kSubMask, NULL), c.ret) << c.tokens[0];
        EXPECT_EQ(log.contains("DudoCnxRecvSection failed"), c.failedLog) << c.tokens[0];
        EXPECT_EQ(OffRBTree_Count(DudoDbTuples(sub)), 0) << c.tokens[0];
    }
    // The last pipe went out of scope with the loop, so the pointer must be cleared. A record
    // without a pipe also gives the last error to check.
    subCnx.pipe = NULL;
    EXPECT_EQ(DudoCnxRecvSection(sub, &subCnx, kSubMask, NULL), DUDO_E_PIPE_BROKEN);
}

TEST_F(CnxRecvTest, ThePublisherAnswersASubscriptionWithItsSubtree)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/cmd/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/cmd/##/", DUDO_TYPE_STR, NULL, 7));
    // With no protection bits set, the node is kept from the subscriber altogether.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/hidden/", DUDO_TYPE_STR, NULL, 0));
    // The publisher's prefix is "1_", so "##1_k" belongs to this peer and "##2_k" to another one.
    for (auto [path, value] : {std::pair{"/r/name", "alpha"},
                               {"/r/cmd/##1_k", "mine"},
                               {"/r/cmd/##2_k", "theirs"},
                               {"/r/hidden", "secret"}}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path, value));
    }
    const char *paths[] = {"/r/"};
    ASSERT_EQ(DudoCnxWritePathSection(toPub.pipe(), DUDO_SECTION_SUBSCRIBE, paths, 1), DUDO_S_OK);
    toPub.Loop();
    uint32 section = 0;
    ASSERT_GE(DudoCnxRecvSection(db, &pub, 0xae, &section), 0);
    EXPECT_EQ(section, (uint32)DUDO_SECTION_SUBSCRIBE);
    ASSERT_EQ(pub.count, 1u);

    // What the publisher wrote goes to the subscriber.
    toPub.Flush();
    // The bytes written in answer to the SUBSCRIBE are carried over unchanged, so the subscriber
    // reads exactly what the publisher produced.
    toSub.Feed(toPub.Take());
    ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/cmd/"));
    EXPECT_GE(RecvUntil(sub, &subCnx, kSubMask, DUDO_SECTION_PUBLISH), 0);
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    EXPECT_EQ(SubGet("/m/cmd/##k"), "mine");                 // its own element, without the prefix
    EXPECT_EQ(SubGet("/m/cmd/##2_k"), "<unset>");            // another peer's element is not sent
    EXPECT_EQ(DudoDbFindTuple(sub, "/m/hidden/"), nullptr);  // peers may not read it

    // The publisher is addressed by its own path, "/r/", not by the subscriber's "/m/".
    Raw(toPub, {"END", "\n", "/r/", "\n", "\n"});
    ASSERT_GE(DudoCnxRecvSection(db, &pub, 0xae, &section), 0);
    EXPECT_EQ(section, (uint32)DUDO_SECTION_END);
    EXPECT_EQ(pub.count, 0u);
}

TEST_F(CnxRecvTest, ARefusedSubscriptionIsAnsweredWithItsCode)
{
    // "/r/#/" is a pattern and not a concrete path, while "/nope/" is concrete but undeclared. The
    // two get different codes, and each is both returned and sent to the peer.
    for (auto [path, code] :
         {std::pair{"/r/#/", DUDO_E_INVALID_PATH}, {"/nope/", DUDO_E_NO_SCHEMA}}) {
        WirePipe wire;  // a failed section leaves the rest of it unread
        pub.pipe = wire.pipe();
        Raw(wire, {"SUBSCRIBE", "\n", path, "\n", "\n"});
        LogCapture log;
        EXPECT_EQ(DudoCnxRecvSection(db, &pub, 0xae, NULL), code);
        EXPECT_TRUE(log.contains("DudoCnxRecvSubscribe failed"));
        EXPECT_EQ(StatusSent(wire), code);
        EXPECT_EQ(pub.count, 0u);
    }
    // The pipes of the loop no longer exist, so the record must not keep pointing at one during
    // teardown.
    pub.pipe = NULL;
}

TEST_F(CnxRecvTest, EndingASubscriptionRemovesTheMountAndItsCopy)
{
    // With the schema declared, a node without a value reads "<unset>". That lets the last check
    // tell a removed value from a missing schema.
    ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/name/", DUDO_TYPE_STR));
    DudoDbLock(sub);  // the mounted copy as the peer's updates leave it
    ASSERT_EQ(DUDO_S_OK, DudoDbSetTuple(sub, DUDO_ACTION_SET, "/m/name/", 1, "copy"));
    DudoDbUnlock(sub);
    ASSERT_EQ(SubGet("/m/name"), "copy");
    OffRBTree *set = OffRBTree_Create();
    OffRBTree_Insert(set, "/m/", 0);
    DudoCnxRemoveSubscriptions(sub, &subCnx, set, TRUE);
    OffRBTree_Destroy(set);
    EXPECT_EQ(subCnx.count, 0u);
    EXPECT_EQ(OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(sub, sub->_db->mounts)), 0);
    // The value is gone but the declared schema is still there, otherwise this would be an error.
    EXPECT_EQ(SubGet("/m/name"), "<unset>");
}

// The order a power-off meets: the publisher answers a request under the mount while this side
// ends the mount; its change crosses the END and arrives after it.
TEST_F(CnxRecvTest, ChangesThatCrossTheEndOfTheirMountAreDroppedWithoutAFault)
{
    // With the schema in place, a late change that was wrongly applied would be stored and seen by
    // the check at the end.
    ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/name/", DUDO_TYPE_STR));
    subCnx.path = Own(sub, "/db/connection/#1/");
    // The fixture gives only pub a lock. The request below is processed with this connection's
    // lock held, so it is created here and destroyed at the end.
    ASSERT_TRUE(SyncRecMutex_Init(&subCnx.lock, NULL));
    // Sent by the publisher before it read the END.
    Raw(toSub, {"TUPLES", "/r/", "\n", "1", "0", "name/", "1", "late", "\n", "\n"});

    // The mount at /m/ is ended by a request under the connection's entry.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(subCtx, "/db/connection/#1/type", "sub"));
    // The request is put together in the tree: a new entry under req, and below it a path element
    // with local "/m/" and present FALSE, which asks for the mount to end. Dudo_NewArrayIndex
    // fills rel, which is made absolute before more names are appended to it.
    char rel[DUDO_PATH_BUF_SIZE], at[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK,
              Dudo_NewArrayIndex(subCtx, "/db/connection/#1/type/sub/mountState/req/#", rel));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(subCtx, rel, at));
    const std::string request = at;
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(subCtx, (request + "val/path/#").c_str(), rel));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(subCtx, rel, at));
    const std::string element = at;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(subCtx, (element + "local").c_str(), "/m/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(subCtx, (element + "present").c_str(), FALSE));
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(subCtx, "/db/connection/#1/type/sub/mountState/new", request.c_str()));
    // "new" already names the request by now, and it was set only after the element was complete,
    // so processing finds all of it.
    DudoCnxLock(&subCnx);
    EXPECT_EQ(DUDO_S_OK, DudoCnxProcessMountRequest(&subCnx));
    DudoCnxUnlock(&subCnx);
    EXPECT_EQ(SubGet((request + "status").c_str()), "done");
    EXPECT_EQ(subCnx.count, 0u);
    toSub.Flush();
    // The END carries the remote path "/r/". Take removes only what was written, so the TUPLES
    // section queued earlier is still waiting to be read.
    EXPECT_NE(toSub.Take().find("3 END1 \n3 /r/"), std::string::npos) << "the END went out";

    LogCapture log;
    uint32 section = 0;
    EXPECT_GE(DudoCnxRecvSection(sub, &subCnx, kSubMask, &section), 0);
    EXPECT_EQ(section, (uint32)DUDO_SECTION_TUPLES);
    EXPECT_EQ(SubGet("/m/name"), "<unset>");
    // A path that was subscribed until a moment ago is dropped quietly.
    EXPECT_FALSE(log.contains("invalid remote path"));
    // A path this side never subscribed is still one.
    Raw(toSub, {"TUPLES", "/elsewhere/", "\n", "\n"});
    // The same log is still capturing, and the check above found no such message, so a match now
    // can only come from this section.
    EXPECT_GE(DudoCnxRecvSection(sub, &subCnx, kSubMask, &section), 0);
    EXPECT_TRUE(log.contains("DudoCnxRecvTuples got invalid remote path /elsewhere/\n"));
    SyncRecMutex_Destroy(&subCnx.lock);
}

TEST_F(CnxRecvTest, AClosedConnectionKeepsItsErrorAndDoesNothingMore)
{
    subCnx.path = Own(sub, "/db/connection/#1/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(subCtx, "/db/connection/#1/type", "sub"));
    DudoCnxClose(sub, &subCnx, DUDO_E_PIPE_BROKEN);
    // Closing gives up the connection's reference to the pipe as well as clearing the pointer.
    EXPECT_EQ(toSub.refCount(), 0);
    EXPECT_EQ(subCnx.pipe, nullptr);
    // -14 is the code passed to the first close. The second close passes another one, so an
    // overwritten value would show.
    EXPECT_EQ(SubGet("/db/connection/#1/lastError"), "-14");
    EXPECT_EQ(SubGet("/db/connection/#1/type"), "sub");  // the entry stays
    DudoCnxClose(sub, &subCnx, DUDO_E_TIMEOUT);          // closed already: nothing
    EXPECT_EQ(SubGet("/db/connection/#1/lastError"), "-14");
    EXPECT_EQ(DudoCnxRecvSection(sub, &subCnx, kSubMask, NULL), DUDO_E_PIPE_BROKEN);

    // A publisher's entry disappears.
    pub.path = Own(db, "/db/connection/#2/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/db/connection/#2/type", "pub"));
    DudoCnxClose(db, &pub, DUDO_E_TIMEOUT);
    EXPECT_EQ(Dudo_IsUnset(ctx, "/db/connection/#2/type"), DUDO_S_FALSE);
}

// Synchronous commits under the mount: the test plays the publisher on every send.
class CnxCommitTest : public CnxRecvTest {
protected:
    void SetUp() override
    {
        CnxRecvTest::SetUp();
        // Both ends start with the same value for the node. The commits build on the version that
        // arrives with this copy.
        SubscribePub();
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "alpha"));
        ASSERT_EQ(DudoCnxWriteSchemaForPath(toSub.pipe(), db, "/r/"), DUDO_S_OK);
        ASSERT_EQ(DudoCnxWriteTuplesForPath(toSub.pipe(), db, "/r/", NULL, NULL, NULL), DUDO_S_OK);
        toSub.Loop();
        // The first copy is read before the callback is installed, so the callback handles only
        // what the tests send.
        ASSERT_GE(RecvUntil(sub, &subCnx, kSubMask, DUDO_SECTION_TUPLES), 0);
        // The subscriber writes to toSub, the publisher answers through toPub.
        toSub.onSend = [this] {
            // The callback runs within the subscriber's send. With answer set, the STATUS is
            // already in toSub when the sender starts to wait for it; otherwise the bytes pile up
            // in held until Deliver passes them on.
            if (!answer) {
                held += toSub.Take();
                return;
            }
            toPub.Feed(toSub.Take());
            received = DudoCnxRecvSection(db, &pub, 0xae, NULL);
            toPub.Flush();
            toSub.Feed(toPub.Take());
        };
    }

    void TearDown() override
    {
        // Commits still queued hang on subCnx, so they are dropped before the base teardown takes
        // the connection and its database apart.
        DudoCnxDropAsyncCommits(sub, &subCnx);
        CnxRecvTest::TearDown();
    }

    // Sets one node in an asynchronous transaction of the subscriber.
    DudoRet SetAsync(const char *path, const char *value, void *cookie)
    {
        // Inside the transaction Dudo_Set only records the change; it is handed to the connection
        // when the transaction ends.
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(subCtx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(subCtx, path, value));
        return Dudo_EndTransactionAsync(subCtx, TRUE, cookie);
    }

    // Hands what the subscriber sent to the publisher and its answer back to the subscriber,
    // which reads it. The subscriber's result.
    DudoRet Deliver()
    {
        toPub.Feed(held);
        // This must happen before the subscriber reads the STATUS, because that sends the next
        // queued commit, which lands in held again.
        held.clear();
        received = DudoCnxRecvSection(db, &pub, 0xae, NULL);
        toPub.Flush();
        toSub.Feed(toPub.Take());
        return DudoCnxRecvSection(sub, &subCnx, kSubMask & ~DUDO_SECTION_PUBLISH, NULL);
    }

    static int Count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            n++;
        }
        return n;
    }

    bool answer = true;
    // Starts with a value other than DUDO_S_OK, so a test notices if the publisher received
    // nothing.
    DudoRet received = 1;
    std::string held;
};

TEST_F(CnxCommitTest, ACommitAppliesOnlyAfterThePublishersStatus)
{
    ASSERT_EQ(Dudo_Set(subCtx, "/m/name", "beta"), DUDO_S_OK);
    EXPECT_EQ(received, DUDO_S_OK);
    EXPECT_EQ(Get("/r/name"), "beta");
    EXPECT_EQ(SubGet("/m/name"), "beta");
    // Equal versions on both sides are what lets the next commit from this copy be accepted.
    EXPECT_EQ(Tuple("/r/name/")->version, DudoDbFindTuple(sub, "/m/name/")->version);
}

TEST_F(CnxCommitTest, ThePublishersRefusalComesBackAndNothingChanges)
{
    LogCapture log;
    EXPECT_EQ(Dudo_Set(subCtx, "/m/ro", "x"), DUDO_E_ACCESS_DENIED);  // protection bits
    EXPECT_EQ(SubGet("/m/ro"), "<unset>");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "moved on"));  // the copy is now stale
    // The subscriber's update is numbered from its own copy, which the change made directly at the
    // publisher has overtaken.
    EXPECT_EQ(Dudo_Set(subCtx, "/m/name", "late"), DUDO_E_STALE_DATA);
    EXPECT_EQ(Get("/r/name"), "moved on");
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    EXPECT_NE(subCnx.pipe, nullptr);  // refusals leave the connection open
}

TEST_F(CnxCommitTest, APublisherThatNeverAnswersClosesTheConnection)
{
    answer = false;
    // Keeps the wait for the missing STATUS short.
    subCnx.waitMs = 10;
    EXPECT_EQ(Dudo_Set(subCtx, "/m/name", "beta"), DUDO_E_PIPE_BROKEN);
    EXPECT_EQ(subCnx.pipe, nullptr);
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    // With the pipe gone a further commit fails with the same code, and the mounted copy is not
    // written locally instead.
    EXPECT_EQ(Dudo_Set(subCtx, "/m/name", "again"), DUDO_E_PIPE_BROKEN);
}

TEST_F(CnxCommitTest, AsynchronousCommitsGoOutOneAtATimeWithChainedVersions)
{
    answer = false;
    // The second update is numbered as if the first had already been applied: with a stored
    // version of 5 they carry 6 and 7. Numbered from the stored version alone, the second would be
    // stale once the publisher had taken the first.
    uint64 stored = DudoDbFindTuple(sub, "/m/name/")->version;
    ASSERT_EQ(SetAsync("/m/name", "b1", (void *)1), DUDO_S_OK);
    ASSERT_EQ(SetAsync("/m/name", "b2", (void *)2), DUDO_S_OK);
    EXPECT_EQ(Count(held, "TUPLES"), 1);  // the second waits for the first one's STATUS
    ASSERT_NE(subCnx.asyncHead, nullptr);
    ASSERT_NE(subCnx.asyncHead->next, nullptr);
    EXPECT_EQ(subCnx.asyncHead->updates->version, stored + 1);
    EXPECT_EQ(subCnx.asyncHead->next->updates->version, stored + 2);
    EXPECT_EQ(SubGet("/m/name"), "alpha");  // nothing applied before the STATUS

    // A synchronous commit is refused while asynchronous ones are queued, so it cannot overtake
    // them.
    EXPECT_EQ(Dudo_Set(subCtx, "/m/name", "sync"), DUDO_E_ASYNC_COMMIT_PENDING);

    // The publisher's STATUS completes the first commit: "b1" is applied, the entry leaves the
    // queue and the second is sent. The next Deliver does the same for "b2" and empties the queue.
    EXPECT_GE(Deliver(), 0);
    EXPECT_EQ(received, DUDO_S_OK);
    EXPECT_EQ(SubGet("/m/name"), "b1");
    EXPECT_EQ(Count(held, "TUPLES"), 1);  // now the second one went out
    EXPECT_GE(Deliver(), 0);
    EXPECT_EQ(Get("/r/name"), "b2");
    EXPECT_EQ(SubGet("/m/name"), "b2");
    EXPECT_EQ(subCnx.asyncHead, nullptr);
}

TEST_F(CnxCommitTest, AnAsynchronousFailureNobodyObservesIsLogged)
{
    answer = false;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "moved on"));  // the first will be stale
    ASSERT_EQ(SetAsync("/m/name", "b1", NULL), DUDO_S_OK);
    // This one is queued behind the stale commit, which shows whether a failure holds up the rest.
    // It is never delivered and is dropped in TearDown.
    ASSERT_EQ(SetAsync("/m/ro", "x", NULL), DUDO_S_OK);
    LogCapture log;
    EXPECT_EQ(Deliver(), DUDO_S_OK);  // the failure belongs to the commit, not the connection
    EXPECT_EQ(received, DUDO_S_OK);   // the publisher answered with STATUS and stays open too
    EXPECT_TRUE(log.contains("Bug 68812: Unhandled async transaction failure. -20 Stale data\n"));
    // Besides the code, the log lists the update that was lost, so the change can be identified.
    EXPECT_TRUE(log.contains("/m/name/ action:1, testAndSet:0"));
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    EXPECT_EQ(Count(held, "TUPLES"), 1);  // the next queued commit was sent
    EXPECT_NE(subCnx.pipe, nullptr);
}

// A STATUS whose code is no number must not read as 0 and apply the pending commit.
TEST_F(CnxCommitTest, AStatusThatIsNoNumberNeverCompletesACommit)
{
    answer = false;
    ASSERT_EQ(SetAsync("/m/name", "b1", NULL), DUDO_S_OK);
    // A lenient conversion such as atoi would read "abc", "0x" and "+0" as 0, which is the code
    // for success.
    for (const char *code : {"abc", "0x", "", "+0", " 0"}) {
        for (const char *token : {"STATUS", code, "\n", "\n"}) {
            // Written through the publisher's pipe and then carried over, so the subscriber
            // receives it as a real answer to its pending commit.
            toPub.pipe()->WriteStr(toPub.pipe(), token);
        }
        toPub.Flush();
        toSub.Feed(toPub.Take());
        EXPECT_EQ(DudoCnxRecvSection(sub, &subCnx, kSubMask, NULL), DUDO_E_PIPE_BAD_TOKEN)
            << "[" << code << "]";
        EXPECT_EQ(SubGet("/m/name"), "alpha");
        // The commit stays queued and unapplied: a malformed answer counts neither as success nor
        // as refusal.
        EXPECT_NE(subCnx.asyncHead, nullptr);
    }
}

}  // namespace
