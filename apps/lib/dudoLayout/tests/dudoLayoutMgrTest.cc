// The manager keeps invoked objects alive until they complete, ends those a closed connection
// leaves behind and reports what is pending when it goes.
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include "rpcFixture.h"

namespace {

using R = DudoResponder;

TEST_F(RpcTest, AHandleDroppedAfterInvokeLivesToCompletion)
{
    responder->Script("getVmMaxMb", {R::CmdProgress(50, ""), R::Hold(), R::CmdDone()});
    responder->Script(kHints, {R::Progress(50), R::Hold(), R::Done(), R::FreeNew()});
    responder->Script(kJobs, {R::Progress(50), R::Hold(), R::Done()});
    Events cmdEvents, reqEvents, jobEvents;
    {
        rpc::Cmd cmd = mgr->NewCmd(kMemoryCmds + utf::string("##/"), "getVmMaxMb");
        cmdEvents.Watch(*cmd.operator->());
        cmd->Invoke();
        rpc::Req req = mgr->NewReq(kHints + utf::string("req/#/"));
        reqEvents.Watch(*req.operator->());
        req->Invoke();
        rpc::Job job = mgr->NewJob(kJobs + utf::string("#/"));
        jobEvents.Watch(*job.operator->());
        job->Invoke();
    }
    std::vector<Events *> all = {&cmdEvents, &reqEvents, &jobEvents};
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(all.begin(), all.end(), [](Events *e) { return !e->seen.empty(); });
    }));
    for (size_t i = 0; i < all.size(); i++) {
        responder->Release();
    }
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(all.begin(), all.end(), [](Events *e) { return e->Completed(); });
    }));
    for (Events *events : all) {
        EXPECT_EQ(events->seen, (std::vector<std::string>{"progress 50", "done", "completed"}));
        EXPECT_EQ(events->offThread, 0);
    }
    ombrix::test::LogCapture log;
    mgr.reset();
    EXPECT_FALSE(log.contains("pending"));
}

// A done slot dropping the last handle: the command survives its emission and completion.
TEST_F(RpcTest, ADoneSlotMayDropTheLastHandle)
{
    responder->Script("getVmMaxMb", {R::CmdDone()});
    auto cmd =
        std::make_unique<rpc::Cmd>(mgr->NewCmd(kMemoryCmds + utf::string("##/"), "getVmMaxMb"));
    Events events;
    events.Watch(*cmd->operator->());
    (*cmd)->ConnectDone([&] { cmd.reset(); });
    (*cmd)->Invoke();
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"done", "completed"}));
}

TEST_F(RpcTest, PendingObjectsAreCountedWhenTheManagerGoes)
{
    responder->Script("getVmMaxMb", {});
    responder->Script(kHints, {});
    responder->Script(kJobs, {});
    for (int i = 0; i < 2; i++) {
        mgr->NewCmd(kMemoryCmds + utf::string("##/"), "getVmMaxMb")->Invoke();
    }
    rpc::Req db = mgr->NewDbReq(kHints + utf::string("req/#/"));
    db->Invoke();
    mgr->NewCmd(kMemoryCmds + utf::string("##/"), "getVmMaxMb");  // never invoked
    ombrix::test::LogCapture log;
    mgr.reset();
    EXPECT_TRUE(log.contains("dudoLayout::rpc::Mgr::~Mgr: 2 cmds pending.\n"));
    EXPECT_TRUE(log.contains("dudoLayout::rpc::Mgr::~Mgr: 1 reqs pending.\n"));
    EXPECT_FALSE(log.contains("jobs pending"));
}

// A command, a request and a job, each held by the responder after its first progress; a
// token in one of its slots shows when the object and its slots are freed.
class PendingTest : public RpcTest {
protected:
    struct Pending {
        Pending(const char *k) : kind(k) {}
        const char *kind;
        Events events;
        std::shared_ptr<int> token = std::make_shared<int>(0);
    };
    void IssueAll()
    {
        responder->Script("getVmMaxMb", {R::CmdProgress(5, ""), R::Hold(), R::CmdDone()});
        responder->Script(kHints, {R::Progress(5), R::Hold(), R::Done(), R::FreeNew()});
        responder->Script(kJobs, {R::Progress(5), R::Hold(), R::Done()});
        rpc::Cmd cmd = mgr->NewCmd(kMemoryCmds + utf::string("##/"), "getVmMaxMb");
        Watch(cmd, pending[0]);
        cmd->Invoke();
        rpc::Req req = mgr->NewReq(kHints + utf::string("req/#/"));
        Watch(req, pending[1]);
        req->Invoke();
        rpc::Job job = mgr->NewJob(kJobs + utf::string("#/"));
        Watch(job, pending[2]);
        job->Invoke();
        ASSERT_TRUE(RunUntil([&] {
            return std::all_of(std::begin(pending), std::end(pending),
                               [](const Pending &p) { return !p.events.seen.empty(); });
        }));
    }
    template <class Handle>
    void Watch(const Handle &handle, Pending &p)
    {
        p.events.Watch(*handle.operator->());
        handle->mErrorSignal.connect([token = p.token](const dudo::Error &) {});
    }

    void EndConnection(const std::function<void()> &end);

    Pending pending[3] = {{"command"}, {"request"}, {"job"}};
};

const std::vector<std::string> kAbortedAfterProgress = {
    "progress 5", "abort cancelled -48 Operation cancelled", "completed"};

// Ends the connection while everything is pending: each object is aborted once, nothing
// reaches it afterwards, and it is freed with its slots.
void PendingTest::EndConnection(const std::function<void()> &end)
{
    IssueAll();
    ASSERT_EQ(mgr->GetPendingCmdCount(), 1u);
    end();
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(std::begin(pending), std::end(pending),
                           [](const Pending &p) { return p.events.Completed(); });
    }));
    if (responder) {
        responder->Release();
    }
    for (int turn = 0; turn < 20; turn++) {
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 5);
    }
    for (const Pending &p : pending) {
        EXPECT_EQ(p.events.seen, kAbortedAfterProgress) << p.kind;
        EXPECT_EQ(p.events.offThread, 0) << p.kind;
        EXPECT_EQ(p.token.use_count(), 1) << p.kind;
    }
    EXPECT_EQ(mgr->GetPendingCmdCount(), 0u);
    ombrix::test::LogCapture log;
    mgr.reset();
    EXPECT_FALSE(log.contains("pending"));
}

// The removal unsets the local copies of the mounts.
TEST_F(PendingTest, ObjectsOfARemovedConnectionAreAbortedOnceAndFreed)
{
    EndConnection([&] { DudoCnx_RemoveConnection(db, cnxPath.c_str()); });
}

// The peer's end goes: the entry and the mounts stay, with the entry's lastError set, and
// nothing answers below the mounts any more.
TEST_F(PendingTest, ObjectsOfAConnectionThePeerClosedAreAbortedOnceAndFreed)
{
    EndConnection([&] { responder.reset(); });
}

// A poll interface that only counts its references.
struct CountingPoll {
    IDudoPoll iface = {};
    int refs = 1;
    CountingPoll()
    {
        iface.AddRef = [](IDudoPoll *p) { return ++reinterpret_cast<CountingPoll *>(p)->refs; };
        iface.Release = [](IDudoPoll *p) { return --reinterpret_cast<CountingPoll *>(p)->refs; };
    }
};

TEST_F(RpcTest, APollInterfaceIsReferencedWhileTheManagerLives)
{
    CountingPoll counting;
    {
        rpc::Mgr withPoll(root, &counting.iface);
        EXPECT_EQ(counting.refs, 2);
        IDudoPoll *given = withPoll.GetPoll();
        EXPECT_EQ(given, &counting.iface);
        EXPECT_EQ(counting.refs, 3);
        given->Release(given);
    }
    EXPECT_EQ(counting.refs, 1);
    EXPECT_EQ(mgr->GetPoll(), nullptr);
}

}  // namespace
