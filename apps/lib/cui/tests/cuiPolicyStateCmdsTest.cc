// The policy state's commands on a VM the host services serve: which command nodes outlive
// their command, the offline wait, the recording of snapshot uids by VM state, and the
// credentials of "authenticate".
#include <memory>
#include <string>
#include <vector>

#include "cuiMksFixture.h"
#include "cuiPolicyState.h"
#include "logCapture.h"

namespace {

using cui::policy::PolicyState;

// Runs a PolicyState against the fixture's VM. Tests reach it from two sides: they call its
// methods with slots that write into an Outcome, and they read or write the command nodes and the
// VM state directly through ctx.
class CuiPolicyStateCmdsTest : public CuiMksTest {
protected:
    void SetUp() override
    {
        CuiMksTest::SetUp();
        Build();
        // Built last, because vmRoot and the VM come from the base fixture's set-up.
        policy = std::make_unique<PolicyState>(cui::NewCtx(), utf::string(vmRoot.c_str()));
    }
    void TearDown() override
    {
        // Dropped before the base tears down, so the policy state is destroyed while the fixture
        // it works on still stands.
        policy.reset();
        CuiMksTest::TearDown();
    }
    // The "cmd/" elements of the VM whose op is op.
    std::vector<std::string> CommandsOf(const std::string &array, const std::string &op)
    {
        std::vector<std::string> found;
        char child[DUDO_PATH_BUF_SIZE];
        std::string path = vmRoot + array;
        // child is both the input and the output of each step. Any result other than DUDO_S_OK
        // ends the walk, so an array that doesn't exist gives an empty list.
        for (DudoRet ret = Dudo_GetFirstChild(ctx, path.c_str(), child); ret == DUDO_S_OK;
             ret = Dudo_GetNextSibling(ctx, child, child)) {
            // The child path comes back without a leading slash. The element is given one slash at
            // each end, so callers can append a relative path such as "op" directly.
            std::string element = std::string("/") + child;
            element += element.back() == '/' ? "" : "/";
            if (Get(element + "op") == op) {
                found.push_back(element);
            }
        }
        return found;
    }
    void SetVMState(const std::string &text)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "vmstate").c_str(), text.c_str()));
        // The loop has to run before the policy state can react to the new state, so checks that
        // follow see its reaction, or that there was none.
        AwaitLoopPasses(20);
    }
    // Records which of the two slots ran. With neither flag set the command is still pending,
    // which is why tests wait on Ended() rather than on done.
    struct Outcome {
        bool done = false;
        bool aborted = false;
        bool cancelled = false;
        std::string error;
        bool Ended() const { return done || aborted; }
    };
    cui::AbortSlot AbortInto(Outcome &o)
    {
        return [&o](bool cancelled, const cui::Error &e) {
            o.aborted = true;
            o.cancelled = cancelled;
            o.error = e.what();
        };
    }
    cui::DoneSlot DoneInto(Outcome &o)
    {
        return [&o]() { o.done = true; };
    }

    std::unique_ptr<PolicyState> policy;
};

TEST_F(CuiPolicyStateCmdsTest, SessionCommandNodesStayUnlessTheCommitIsPartial)
{
    const struct {
        const char *op;
        bool partial;
        bool nodeStays;
    } cases[] = {
        {"commitRoamingVMCache", true, false},
        {"commitRoamingVMCache", false, true},
        {"discardRoamingVMCache", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.partial ? " partial" : ""));
        Outcome o;
        if (std::string(c.op) == "commitRoamingVMCache") {
            policy->CommitCarrySession(vm.get(), AbortInto(o), DoneInto(o), false, c.partial, true);
        } else {
            policy->DiscardCarrySession(vm.get(), AbortInto(o), DoneInto(o), false, true);
        }
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        // The end of the command is reported through the slots; the extra passes give a node that
        // is to be removed time to go before the check.
        AwaitLoopPasses(20);
        const std::vector<std::string> left = CommandsOf("cmd/", c.op);
        EXPECT_EQ(c.nodeStays, !left.empty());
        // Removes what this row left, so that a later row with the same op counts only its own
        // nodes.
        for (const std::string &element : left) {
            Dudo_Unset(ctx, element.c_str());
        }
    }
}

TEST_F(CuiPolicyStateCmdsTest, CommitWaitingForOfflineIsIssuedOnceWhenTheVMGoesOffline)
{
    SetVMState("online");
    Outcome o;
    policy->CommitCarrySession(vm.get(), AbortInto(o), DoneInto(o), true, false, false);
    AwaitLoopPasses(20);
    EXPECT_TRUE(CommandsOf("cmd/", "commitRoamingVMCache").empty());
    SetVMState("launch");
    EXPECT_TRUE(CommandsOf("cmd/", "commitRoamingVMCache").empty());
    SetVMState("offline");
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    // A second trip through offline must not issue the commit again. The node of a commit that
    // isn't partial outlives its command, so a repeat would show as a count of 2.
    SetVMState("online");
    SetVMState("offline");
    EXPECT_EQ(1u, CommandsOf("cmd/", "commitRoamingVMCache").size());
    EXPECT_EQ("0", Get(CommandsOf("cmd/", "commitRoamingVMCache").at(0) +
                       "op/commitRoamingVMCache/in/partialCommit"));
}

TEST_F(CuiPolicyStateCmdsTest, SnapshotUIDsAreRecordedOnlyOfflineOrOnline)
{
    const struct {
        const char *state;
        bool command;
        bool snapshotError;
    } cases[] = {
        {"undefined", false, true},
        {"mount", false, true},
        {"online", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        SetVMState(c.state);
        Outcome o;
        // -2 means the done slot has not run, as no row here expects a uid to be reported.
        int recorded = -2;
        policy->RecordSnapshotUID(7, 0, AbortInto(o), [&](int uid) {
            recorded = uid;
            o.done = true;
        });
        // A fixed number of passes instead of a wait for the end: nobody answers the online
        // command here, so it would not end.
        AwaitLoopPasses(20);
        const std::vector<std::string> sent = CommandsOf("rux/policy/cmd/", "recordSnapshotUID");
        EXPECT_EQ(c.command, !sent.empty());
        if (c.snapshotError) {
            EXPECT_TRUE(o.aborted);
            EXPECT_FALSE(o.cancelled);
            EXPECT_NE(std::string::npos, o.error.find("internal error setting up your snapshot"))
                << o.error;
        }
        // Type 0 is sent as "drover" and the uid as text. The online row's node isn't unset, so a
        // row expecting no command has to stand before it.
        for (const std::string &element : sent) {
            EXPECT_EQ("drover", Get(element + "op/recordSnapshotUID/in/type"));
            EXPECT_EQ("7", Get(element + "op/recordSnapshotUID/in/uid"));
        }
        EXPECT_EQ(-2, recorded);
    }
}

// Plays the host's side by writing the answer into the command node. Type 0 fires the user signal,
// type 1 the reimage signal and type 2 neither, while all three report uid 12. An error fires no
// signal and aborts: code -48 counts as cancelled, -5 does not.
TEST_F(CuiPolicyStateCmdsTest, AnOnlineRecordingEndsWithTheCommand)
{
    const struct {
        int type;
        std::vector<std::pair<std::string, std::string>> answer;
        int userSignals, reimageSignals, recorded;
        bool cancelled;
    } cases[] = {
        {0, {{"status", "done"}}, 1, 0, 12, false},
        {1, {{"status", "done"}}, 0, 1, 12, false},
        {2, {{"status", "done"}}, 0, 0, 12, false},
        {0,
         {{"status", "error"}, {"status/error/errCode", "-48"}, {"status/error/errMsg", "x"}},
         0,
         0,
         -2,
         true},
        {1,
         {{"status", "error"}, {"status/error/errCode", "-5"}, {"status/error/errMsg", "x"}},
         0,
         0,
         -2,
         false},
    };
    SetVMState("online");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        int userSignals = 0, reimageSignals = 0;
        sigc::connection u = policy->userSnapshotRecorded.connect([&] { ++userSignals; });
        sigc::connection r = policy->reimageSnapshotRecorded.connect([&] { ++reimageSignals; });
        Outcome o;
        int recorded = -2;
        policy->RecordSnapshotUID(12, c.type, AbortInto(o), [&](int uid) {
            recorded = uid;
            o.done = true;
        });
        std::vector<std::string> sent;
        ASSERT_TRUE(RunUntil([&] {
            sent = CommandsOf("rux/policy/cmd/", "recordSnapshotUID");
            return !sent.empty();
        }));
        // The answer goes in as one transaction, so the status "error" can't be seen before its
        // code and message are there.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[rel, value] : c.answer) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (sent[0] + rel).c_str(), value.c_str())) << rel;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        EXPECT_EQ(c.recorded, recorded);
        EXPECT_EQ(c.userSignals, userSignals);
        EXPECT_EQ(c.reimageSignals, reimageSignals);
        // A recorded value of -2 in the table also marks the rows that must abort, since their
        // done slot never runs.
        EXPECT_EQ(c.recorded == -2, o.aborted);
        EXPECT_EQ(c.cancelled, o.cancelled);
        // The lambdas refer to counters local to this pass of the loop, so they must be
        // disconnected before those go out of scope.
        u.disconnect();
        r.disconnect();
        // The next row waits for any node with this op and answers sent[0]; a node left here would
        // be taken for the new command.
        for (const std::string &element : CommandsOf("rux/policy/cmd/", "recordSnapshotUID")) {
            Dudo_Unset(ctx, element.c_str());
        }
    }
}

TEST_F(CuiPolicyStateCmdsTest, AuthenticationCredentialsLeaveWithTheCommandAndAreNotLogged)
{
    // Capturing starts before the call, so whatever is logged while the command is set up and sent
    // is searched too.
    ombrix::test::LogCapture log;
    const std::string secret = "Sw0rdfish-7781";
    Outcome o;
    // This abort slot takes only the error, so AbortInto doesn't fit. Either ending will do, as
    // the node must go and the password stay out of the log in both cases.
    policy->AuthenticateWithAD(
        vm.get(), "alice", utf::string(secret.c_str()), "corp.server.example",
        [&](const dudo::Error &) { o.aborted = true; }, DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    AwaitLoopPasses(20);
    EXPECT_TRUE(CommandsOf("cmd/", "authenticate").empty());
    EXPECT_EQ(std::string::npos, log.text().find(secret));
}

}  // namespace
