// Jobs against the responder's upgrade-job array: inputs written at once, run/ alone in the
// start commit, the status words, cancelling, and a job without outputs.
#include "rpcFixture.h"

namespace {

using R = DudoResponder;

class JobTest : public RpcTest {
protected:
    // The path ends in "#/" under kJobs, the same array the tests script on the responder, so a
    // job made here runs the script set last for kJobs.
    rpc::Job New() { return mgr->NewJob(kJobs + utf::string("#/")); }
};

// One text for different causes: a canceled status, an unset status, a removed element and a local
// Cancel() are all expected to reach the slots as this abort.
const std::string kCancelled = "abort cancelled -48 Operation cancelled";

TEST_F(JobTest, EachEndReachesTheSlotsInOrder)
{
    // A Hold between two statuses keeps them apart, because a later status can replace one not yet
    // read. In the first case 30, Hold, 90 must give two progress events; without the Hold, 90
    // could hide 30.
    struct Case {
        const char *name;
        std::vector<R::Step> script;
        std::vector<std::string> events;
    } cases[] = {
        {"progress then done",
         {R::Progress(30), R::Hold(), R::Progress(90), R::Hold(), R::Done()},
         {"progress 30", "progress 90", "done", "completed"}},
        {"canceled", {R::Canceled()}, {kCancelled, "completed"}},
        {"error", {R::Error("no tools image")}, {"abort -1 no tools image", "completed"}},
        {"status unset",
         {R::Progress(5), R::Hold(), R::UnsetStatus()},
         {"progress 5", kCancelled, "completed"}},
        {"element removed by its owner",
         {R::Progress(5), R::Hold(), R::RemoveElement()},
         {"progress 5", kCancelled, "completed"}},
        {"element removed before any status", {R::RemoveElement()}, {kCancelled, "completed"}},
        // An unset of a status never written changes nothing: the next step decides.
        {"status unset before any status, then removed",
         {R::UnsetStatus(), R::RemoveElement()},
         {kCancelled, "completed"}},
        {"status unset before any status, then done",
         {R::UnsetStatus(), R::Done()},
         {"done", "completed"}},
    };
    for (const Case &c : cases) {
        ombrix::test::LogCapture log;
        responder->Script(kJobs, c.script);
        rpc::Job job = New();
        Events events;
        // Connected before Invoke() so that the first status cannot arrive unseen.
        events.Watch(*job.operator->());
        job->Invoke();
        // Scripts with a Hold go on only after a release, so merely waiting for completion would
        // stall on them.
        RunReleasing(events);
        EXPECT_EQ(events.seen, c.events) << c.name;
        EXPECT_EQ(events.offThread, 0) << c.name;
        EXPECT_EQ(Refused(), "") << c.name;
        // The element must be gone locally after every end, also after done, where the script has
        // no step that removes it.
        EXPECT_FALSE(LocallySet(Text(job->GetPath()))) << c.name;
    }
}

// The upgrade job declares neither in/ nor out/: both refuse, the job still runs, and its
// start commit holds run/ alone.
TEST_F(JobTest, RunIsAloneInTheStartCommit)
{
    responder->Script(kJobs, {R::Done()});
    rpc::Job job = New();
    EXPECT_EQ(CodeOf([&] { job.In("x"); }), rpc::kInvalidPath);
    EXPECT_EQ(CodeOf([&] { job.Out("x"); }), rpc::kInvalidPath);
    Events events;
    events.Watch(*job.operator->());
    job->Invoke();
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"done", "completed"}));
    std::vector<R::Commit> commits = responder->CommitsOf("requester", kJobs);
    // Fatal, since commits[0] is read next. Later commits are left unchecked, because the rule
    // concerns the start commit alone.
    ASSERT_FALSE(commits.empty());
    EXPECT_EQ(commits[0].changes.size(), 1u) << testing::PrintToString(commits[0].changes);
    EXPECT_NE(commits[0].changes[0].find("/run/=1"), std::string::npos);
}

TEST_F(JobTest, CancelIsAnAbortWithCancelledSet)
{
    // The Hold gives the test a moment where progress has arrived but cancelling is not yet
    // possible. AwaitCancel then keeps the canceled status back until the job's cancel is seen.
    responder->Script(kJobs, {R::Progress(10), R::Hold(), R::AwaitCancel(), R::Canceled()});
    rpc::Job job = New();
    Events events;
    events.Watch(*job.operator->());
    job->Invoke();
    ASSERT_TRUE(RunUntil([&] { return !events.seen.empty(); }));
    EXPECT_FALSE(job->CanCancel());
    responder->Release();
    // CanCancel() turns true only through what the responder does after the release, so the loop
    // has to run before Cancel() is tried.
    ASSERT_TRUE(RunUntil([&] { return job->CanCancel(); }));
    EXPECT_TRUE(job->Cancel());
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    // The full list also shows that the local Cancel() and the owner's canceled status together
    // give one abort, not two.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"progress 10", kCancelled, "completed"}));
}

}  // namespace
