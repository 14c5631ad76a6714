// The manager keeps invoked objects alive until they complete, and reports what is pending
// when it goes.
#include <algorithm>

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
