// Requests against the responder's hint subtree and database requests against the
// connection's own mount requests: the claim of new/, a slot found taken, a claim lost to a
// second requester, and the status words.
#include "rpcFixture.h"

namespace {

using R = DudoResponder;

// The slot is the value new under kHints: while set it names the element holding it, and unset
// means free. Tests watch the local copy, which follows the responder's writes only as the loop
// turns.
class ReqTest : public RpcTest {
protected:
    rpc::Req New() { return mgr->NewReq(kHints + utf::string("req/#/")); }
    // Another requester holds the slot; the test's database has seen it.
    void TakeSlot()
    {
        // The argument is written before new names the element, so the slot does not point at an
        // element that has no value yet.
        ASSERT_EQ(DUDO_S_OK, responder->Set(std::string(kHints) + "req/#held/val/hideAll", "0"));
        ASSERT_EQ(DUDO_S_OK,
                  responder->Set(std::string(kHints) + "new", "/user/hintsState/req/#held/"));
        // Without this wait Invoke() could still see a free slot in the local copy and try to
        // claim it.
        ASSERT_TRUE(RunUntil([&] { return Local(std::string(kHints) + "new") != "<unset>"; }));
    }
    void FreeSlot()
    {
        // This frees the slot on the responder's side; the local copy may show it taken a little
        // longer, so a caller that depends on it waits for "<unset>".
        ASSERT_EQ(DUDO_S_OK, responder->Set(std::string(kHints) + "new", R::kUnset));
    }
    std::vector<R::Commit> HideAllCommits(const std::string &principal)
    {
        // The filter is the principal and the req/ prefix, not hideAll itself, so a commit that
        // writes another value below req/ would be counted too.
        return responder->CommitsOf(principal, std::string(kHints) + "req/");
    }
};

const std::string kCancelled = "abort cancelled -48 Operation cancelled";

TEST_F(ReqTest, EachEndReachesTheSlotsInOrder)
{
    // Each script ends in FreeNew because the cases share one slot and the next claim needs it
    // free. In the last case 4294967296 is beyond the largest int, 2147483647, so the conversion
    // fails and its text becomes the abort, although the owner never wrote an ending status.
    struct Case {
        const char *name;
        std::vector<R::Step> script;
        std::vector<std::string> events;
    } cases[] = {
        {"progress then done",
         {R::Progress(40), R::Hold(), R::Done(), R::FreeNew()},
         {"progress 40", "done", "completed"}},
        {"canceled", {R::Canceled(), R::FreeNew()}, {kCancelled, "completed"}},
        {"error",
         {R::Error("refused by the owner"), R::FreeNew()},
         {"abort -1 refused by the owner", "completed"}},
        {"status unset",
         {R::Progress(5), R::Hold(), R::UnsetStatus(), R::FreeNew()},
         {"progress 5", kCancelled, "completed"}},
        {"element removed by its owner",
         {R::Progress(5), R::Hold(), R::RemoveElement(), R::FreeNew()},
         {"progress 5", kCancelled, "completed"}},
        {"element removed before any status",
         {R::RemoveElement(), R::FreeNew()},
         {kCancelled, "completed"}},
        // An unset of a status never written changes nothing: the next step decides.
        {"status unset before any status, then removed",
         {R::UnsetStatus(), R::RemoveElement(), R::FreeNew()},
         {kCancelled, "completed"}},
        {"status unset before any status, then done",
         {R::UnsetStatus(), R::Done(), R::FreeNew()},
         {"done", "completed"}},
        {"huge percent",
         {R::Write({{"status", "progress"}, {"status/progress", "4294967296"}}), R::FreeNew()},
         {"abort -1 Value::operator int(): unable to convert value '4294967296' to int",
          "completed"}},
    };
    for (const Case &c : cases) {
        ombrix::test::LogCapture log;
        responder->Script(kHints, c.script);
        rpc::Req req = New();
        req.In("val/hideAll") = true;
        Events events;
        events.Watch(*req.operator->());
        req->Invoke();
        RunReleasing(events);
        EXPECT_EQ(events.seen, c.events) << c.name;
        EXPECT_EQ(events.offThread, 0) << c.name;
        EXPECT_EQ(Refused(), "") << c.name;
        // Completion clears up the element even when its owner has already removed it or unset its
        // status; that must not be logged as a failed unset.
        EXPECT_FALSE(log.contains("Completed: unset of")) << c.name;
        // The request can complete before the freed slot is seen here. The next case has no retry
        // slot, so a stale value would make its Invoke() throw kStaleData.
        ASSERT_TRUE(RunUntil([&] { return Local(std::string(kHints) + "new") == "<unset>"; }));
    }
}

TEST_F(ReqTest, TheClaimTravelsWithTheArgumentsAndTheElementGoesAtTheEnd)
{
    // Starting with a Hold leaves the claim and the element in place while the test inspects them.
    responder->Script(kHints, {R::Hold(), R::Done(), R::FreeNew()});
    rpc::Req req = New();
    req.In("val/hideAll") = true;
    Events events;
    events.Watch(*req.operator->());
    req->Invoke();
    // Read without turning the loop first: the commit must already exist when Invoke() returns.
    std::vector<R::Commit> commits = HideAllCommits("requester");
    ASSERT_EQ(commits.size(), 1u);
    std::vector<std::string> changes = commits[0].changes;
    // Fatal, because both entries are indexed below. Claim and argument in a single commit mean
    // the owner cannot see one without the other.
    ASSERT_EQ(changes.size(), 2u) << testing::PrintToString(changes);
    EXPECT_NE(changes[1].find("/val/hideAll/=1"), std::string::npos)
        << testing::PrintToString(changes);
    // The match stops at "=" since the element's index is chosen at run time; the whole value is
    // compared with the element's path further down.
    EXPECT_NE(changes[0].find("/user/hintsState/new/="), std::string::npos)
        << testing::PrintToString(changes);
    // In("") gives the element itself. The path is kept as text now, to be looked up again after
    // the request has ended.
    std::string element = Text(req.In("").GetAbsPath());
    EXPECT_EQ(Local(std::string(kHints) + "new"), element);
    responder->Release();
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    // The script has no RemoveElement step, so the element's disappearance is not the scripted
    // owner's doing.
    EXPECT_FALSE(LocallySet(element));
}

TEST_F(ReqTest, ATakenSlotWithoutRetryIsRefusedAndWritesNothing)
{
    TakeSlot();
    rpc::Req req = New();
    req.In("val/hideAll") = true;
    Events events;
    events.Watch(*req.operator->());
    // With no slot on mRetrySignal, a slot already seen taken is reported by an exception from
    // Invoke() itself, not by an abort event.
    EXPECT_EQ(CodeOf([&] { req->Invoke(); }), rpc::kStaleData);
    FreeSlot();
    // Turning the loop past the release gives a wrongly queued request the chance to show itself
    // before the two checks that nothing happened.
    ASSERT_TRUE(RunUntil([&] { return Local(std::string(kHints) + "new") == "<unset>"; }));
    EXPECT_TRUE(events.seen.empty());
    EXPECT_TRUE(HideAllCommits("requester").empty());
}

// Waiting for the slot: a fresh request issued during the retry emission claims it.
TEST_F(ReqTest, ATakenSlotWithRetryWaitsThenAsksForAFreshRequest)
{
    TakeSlot();
    responder->Script(kHints, {R::Done(), R::FreeNew()});
    rpc::Req waiting = New();
    Events events;
    events.Watch(*waiting.operator->());
    Events fresh;
    // Connecting this signal is what changes Invoke() from throwing to waiting. The handle made
    // inside goes out of scope when the slot returns; the manager keeps the invoked request alive
    // until it completes.
    waiting->mRetrySignal.connect([&] {
        events.Add("retry");
        rpc::Req again = New();
        again.In("val/hideAll") = true;
        fresh.Watch(*again.operator->());
        again->Invoke();
    });
    waiting->Invoke();
    EXPECT_TRUE(events.seen.empty());
    FreeSlot();
    ASSERT_TRUE(RunUntil([&] { return events.Completed() && fresh.Completed(); }));
    // The waiting request is never sent again itself: it ends with retry and completed, with
    // neither done nor abort, and the fresh one carries the work.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"retry", "completed"}));
    EXPECT_EQ(fresh.seen, (std::vector<std::string>{"done", "completed"}));
    EXPECT_EQ(events.offThread + fresh.offThread, 0);
}

// A second database claims new/ between the first requester's look and its commit.
class LostClaimTest : public ReqTest {
protected:
    void SetUp() override
    {
        ReqTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&secondDb));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(secondDb, &second));
        secondPoll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_CPT));
        secondCnx = responder->Attach(secondDb, secondPoll, POLL_CLASS_CPT, second, "second");
        // Made last, when the connection it turns the loop for is attached.
        secondLoop = std::make_unique<ombrix::test::LoopTurner>(POLL_CLASS_CPT);
    }
    void TearDown() override
    {
        // The turner goes first so that it no longer drives the second connection during removal.
        // That connection is then removed while its database and poll still exist, and the context
        // is freed before its database.
        secondLoop.reset();
        ReqTest::TearDown();
        DudoCnx_RemoveConnection(secondDb, secondCnx.c_str());
        Dudo_FreeCtx(second);
        Dudo_ReleaseDb(secondDb);
        secondPoll->Release(secondPoll);
    }
    // The second requester's claim, committed before the slot returns.
    void ClaimFromSecond()
    {
        char rel[DUDO_PATH_BUF_SIZE], element[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(second, "/user/hintsState/req/#", rel));
        // The new index comes back relative to the context, but the value of new is read by
        // others, so it has to be an absolute path.
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(second, rel, element));
        // One transaction carries argument and claim together, just as the first requester's
        // commit does.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(second));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(second, (std::string(element) + "val/hideAll").c_str(), "1"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(second, "/user/hintsState/new", element));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(second, TRUE));
    }

    DudoDbH secondDb = NULL;
    DudoCtxH second = NULL;
    IDudoPoll *secondPoll = NULL;
    std::string secondCnx;
    std::unique_ptr<ombrix::test::LoopTurner> secondLoop;
};

TEST_F(LostClaimTest, ALostClaimRetriesWhenAskedAndFailsOtherwise)
{
    // Both rounds lose the claim in the same way; only the connected retry signal differs.
    for (bool withRetry : {true, false}) {
        responder->Script(kHints, {R::Hold(), R::Done(), R::FreeNew()});
        rpc::Req req = New();
        req.In("val/hideAll") = true;
        Events events;
        events.Watch(*req.operator->());
        if (withRetry) {
            req->mRetrySignal.connect([&] { events.Add("retry"); });
        }
        // This signal is emitted inside Invoke(), after the slot was found free, so the second
        // commit gets in ahead of the first requester's own.
        req->mInvokedSignal.connect([&](const rpc::ReqImpl::Ref &) { ClaimFromSecond(); });
        req->Invoke();
        // The second requester's request is executed; its end frees the slot.
        responder->Release();
        ASSERT_TRUE(RunUntil([&] { return events.Completed(); })) << withRetry;
        // A claim lost at commit time is learned later through the loop, so without retry it ends
        // as an abort event, unlike the exception for a slot already seen taken.
        std::vector<std::string> expected = {"retry", "completed"};
        if (!withRetry) {
            expected = {"abort -20 Internal error", "completed"};
        }
        EXPECT_EQ(events.seen, expected);
        EXPECT_EQ(events.offThread, 0);
        // Both databases have seen the slot freed before the next round.
        ASSERT_TRUE(RunUntil([&] {
            return Local(std::string(kHints) + "new") == "<unset>" &&
                   Dudo_IsUnset(second, "/user/hintsState/new") == 1;
        }));
    }
    // One commit for each of the two rounds, which shows that the second requester really claimed
    // the slot both times.
    EXPECT_EQ(HideAllCommits("second").size(), 2u);
}

// The connection's own mount requests: done, and a local path already in use.
TEST_F(RpcTest, DatabaseRequestsMountThroughTheConnection)
{
    // Only the local path differs: "/hotfix/" is free, while "/user/hintsState/" is already
    // mounted and so ends in an abort.
    struct Case {
        const char *local;
        std::vector<std::string> events;
    } cases[] = {
        {"/hotfix/", {"done", "completed"}},
        {"/user/hintsState/", {"abort -8 Internal error", "completed"}},
    };
    for (const Case &c : cases) {
        rpc::Req req = mgr->NewDbReq(utf::string(cnxPath.c_str()) + "type/sub/mountState/req/#/");
        EXPECT_FALSE(req->CanCancel());
        // The index is created once and its path reused, so that local, remote and present all
        // describe the same mount.
        utf::string mount = req.In("val/path/#/").NewArrayIndex();
        req.In(mount + "local") = c.local;
        req.In(mount + "remote") = "/hotfix/";
        req.In(mount + "present") = true;
        Events events;
        events.Watch(*req.operator->());
        req->Invoke();
        ASSERT_TRUE(RunUntil([&] { return events.Completed(); })) << c.local;
        EXPECT_EQ(events.seen, c.events) << c.local;
    }
}

}  // namespace
