// Commands against the responder: the emissions of each way a command ends, its one commit,
// and the edge cases of its element.
#include <algorithm>

#include "rpcFixture.h"

namespace {

using R = DudoResponder;

// Issues commands as the requester and lets a scripted responder play their executor. Each test
// then compares up to three records: what the command's slots saw, in order, what the local tree
// holds, and which commits reached the responder.
class CmdTest : public RpcTest {
protected:
    // The element name is appended to the array path as it is, so a caller passes a path that ends
    // in a slash.
    rpc::Cmd New(const char *array = kMemoryCmds, const char *op = "getVmMaxMb")
    {
        return mgr->NewCmd(array + utf::string("##/"), op);
    }
    // A getVmMaxMb command with its two inputs, watched and invoked. Each new event lets a
    // held step of the script go on, until the command completes.
    rpc::Cmd Issue(Events &events, const std::vector<R::Step> &script)
    {
        // The script has to be in place before the invoke, so that the responder finds its steps
        // when the command arrives.
        responder->Script("getVmMaxMb", script);
        rpc::Cmd cmd = New();
        cmd.In("hostMemForVms") = 4096;
        cmd.In("minVmMemPct") = 30;
        // The slots are connected before Invoke because a commit that fails emits abort and
        // completed before Invoke returns; connected later they would miss both.
        events.Watch(*cmd.operator->());
        cmd->Invoke();
        RunReleasing(events);
        return cmd;
    }
};

// How Events records an abort that counts as a cancellation: the word, the code and the text. An
// abort with another code, such as "abort -6 no memory left", lacks the word.
const std::string kCancelled = "abort cancelled -48 Operation cancelled";

// Each row runs a fresh command through its script and compares the whole list of events, so a
// surplus event, a second ending or a wrong order fails as well as a missing one.
TEST_F(CmdTest, EachEndReachesTheSlotsInOrder)
{
    struct Case {
        const char *name;
        std::vector<R::Step> script;
        std::vector<std::string> events;
    } cases[] = {
        {"progress then done",
         {R::CmdProgress(10, "sizing"), R::Hold(), R::CmdProgress(60, ""), R::Hold(),
          R::CmdDone({{"op/getVmMaxMb/out/vmMaxMb", "2048"}})},
         {"progress 10 sizing", "progress 60", "done", "completed"}},
        {"error with its text",
         {R::CmdError(-6, "no memory left")},
         {"abort -6 no memory left", "completed"}},
        {"error without text takes the code's", {R::CmdError(-48, "")}, {kCancelled, "completed"}},
        {"huge percent",
         {R::Write({{"status", "inProgress"}, {"status/inProgress/percentDone", "99999999999"}})},
         {"abort -1 Value::operator int(): unable to convert value '99999999999' to int",
          "completed"}},
        {"huge code",
         {R::Write({{"status", "error"}, {"status/error/errCode", "-99999999999"}})},
         {"abort -1 Value::operator int(): unable to convert value '-99999999999' to int",
          "completed"}},
        {"status unset",
         {R::CmdProgress(5, ""), R::Hold(), R::UnsetStatus()},
         {"progress 5", kCancelled, "completed"}},
        {"element removed by its owner",
         {R::CmdProgress(5, ""), R::Hold(), R::RemoveElement()},
         {"progress 5", kCancelled, "completed"}},
        {"status emptied",
         {R::CmdProgress(5, ""), R::Hold(), R::Write({{"status", ""}})},
         {"progress 5", kCancelled, "completed"}},
        {"element removed before any status", {R::RemoveElement()}, {kCancelled, "completed"}},
        // An unset of a status never written changes nothing: the next step decides.
        {"status unset before any status, then removed",
         {R::UnsetStatus(), R::RemoveElement()},
         {kCancelled, "completed"}},
        {"status unset before any status, then done",
         {R::UnsetStatus(), R::CmdDone()},
         {"done", "completed"}},
    };
    // The two huge numbers lie outside a 32-bit int, which ends at 2147483647. The conversion
    // error itself becomes the abort, with code -1, so even a command whose status still says
    // inProgress is ended by it. A progress with an empty message is recorded by its number alone,
    // as in "progress 60".
    for (const Case &c : cases) {
        Events events;
        rpc::Cmd cmd = Issue(events, c.script);
        EXPECT_EQ(events.seen, c.events) << c.name;
        EXPECT_EQ(events.offThread, 0) << c.name;
        // By now the element has to be gone in every row, whether the executor removed it or
        // completion did.
        EXPECT_FALSE(LocallySet(Text(cmd->GetPath()))) << c.name;
        EXPECT_EQ(Refused(), "") << c.name;
    }
}

// Done and error slots run while the element exists; completed after it is unset.
TEST_F(CmdTest, ResultsAreReadInTheDoneSlotBeforeTheElementGoes)
{
    responder->Script("getVmMaxMb", {R::CmdDone({{"op/getVmMaxMb/out/vmMaxMb", "2048"}})});
    rpc::Cmd cmd = New();
    std::string path = Text(cmd->GetPath());
    std::vector<std::string> seen;
    cmd->ConnectDone([&] {
        // The element is looked up inside the slot, so the text records its state at the moment of
        // the emission. A look after the loop would find it unset in both cases.
        seen.push_back("done " + Text(cmd.Out("vmMaxMb")) + (LocallySet(path) ? " set" : " unset"));
    });
    cmd->mCompletedSignal.connect([&](const rpc::CmdImpl::Ref &) {
        seen.push_back(LocallySet(path) ? "completed set" : "completed unset");
    });
    cmd->Invoke();
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"done 2048 set", "completed unset"}));
}

// The results' context, asked for in the done slot: at out/ when the operation declares one,
// else where a fresh context stands; the inputs' context stays at in/.
TEST_F(CmdTest, TheResultsContextStandsAtOut)
{
    // The path where a new context stands is measured here, not written down, and serves as the
    // expected value wherever an operation declares no inputs or outputs.
    std::string fresh = Text(
        Glib::RefPtr<dudo::Context>(new dudo::Context(db, nullptr, nullptr))->GetCurrentPath());
    struct Case {
        const char *array;
        const char *op;
        const char *out;  // below the element, or null for the fresh path
        const char *in;
        const char *read;  // a result read relative to the context, and its text
        const char *text;
    } cases[] = {
        {kMemoryCmds, "getVmMaxMb", "op/getVmMaxMb/out/", "op/getVmMaxMb/in/", "vmMaxMb", "2048"},
        {kZirizCmds, "populateZiriz", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // An operation without outputs is scripted with an empty set of values, since there is no
        // out/ node below it to write to.
        responder->Script(
            c.op,
            {R::CmdDone(c.read == nullptr
                            ? R::Values{}
                            : R::Values{{std::string("op/") + c.op + "/out/" + c.read, c.text}})});
        rpc::Cmd cmd = New(c.array, c.op);
        std::string element = Text(cmd->GetPath());
        std::vector<std::string> seen;
        cmd->ConnectDone([&] {
            const dudo::Ctx &results = cmd->GetOutCtx();
            seen.push_back(Text(results->GetCurrentPath()));
            // A row without a result still pushes an entry, so the path of the inputs' context
            // stays third in the list.
            seen.push_back(c.read == nullptr ? "" : Text(results->Get(c.read)));
            seen.push_back(Text(cmd->GetInCtx()->GetCurrentPath()));
        });
        cmd->Invoke();
        ASSERT_TRUE(RunUntil([&] { return !seen.empty(); })) << c.op;
        // For getVmMaxMb this gives the element's path followed by op/getVmMaxMb/out/, then 2048,
        // then the same path followed by op/getVmMaxMb/in/. For populateZiriz both paths are the
        // fresh one.
        std::vector<std::string> expected = {
            c.out == nullptr ? fresh : element + c.out,
            c.text == nullptr ? "" : c.text,
            c.in == nullptr ? fresh : element + c.in,
        };
        EXPECT_EQ(seen, expected) << c.op;
    }
    // Inputs and no results: the results' context does not take the inputs' path.
    rpc::Cmd settings = mgr->NewCmd("/host2/#r/cmd/##/", "setHostSettings");
    // The command is not invoked: both contexts can be had beforehand, and each falls back on its
    // own when its subtree is not declared.
    EXPECT_EQ(Text(settings->GetOutCtx()->GetCurrentPath()), fresh);
    EXPECT_EQ(Text(settings->GetInCtx()->GetCurrentPath()),
              Text(settings->GetPath()) + "op/setHostSettings/in/");
    EXPECT_EQ(CodeOf([&] { settings.Out("x"); }), rpc::kInvalidPath);
}

// The inputs' context does not hear its own changes; the results' context, an issuer's own,
// does.
TEST_F(CmdTest, TheResultsContextHearsItsOwnChanges)
{
    rpc::Cmd cmd = New(kLocalMemoryCmds);
    cmd->Invoke();  // no executor: the element stays
    const dudo::Ctx &results = cmd->GetOutCtx();
    int heard = 0;
    sigc::slot<void> count = [&] { heard++; };
    dudo::Context::CallData *watch = results->Register("vmMaxMb", count, false);
    results->Set("vmMaxMb", 1024);
    // The change is reported from the loop and not from within Set, so the count is waited for.
    EXPECT_TRUE(RunUntil([&] { return heard == 1; }));
    // The slot refers to the local counter, so the registration is taken back while that is still
    // in scope.
    results->Unregister("vmMaxMb", watch);
    EXPECT_EQ(Local(Text(cmd->GetPath()) + "op/getVmMaxMb/out/vmMaxMb/"), "1024");
}

TEST_F(CmdTest, OperationAndArgumentsTravelInOneCommit)
{
    responder->Script("getVmMaxMb", {R::CmdDone()});
    Events events;
    rpc::Cmd cmd = Issue(events, {R::CmdDone()});
    ASSERT_TRUE(events.Completed());
    // The responder's tree names the element differently: a local ##5 appears there as ##1_5. This
    // prefix therefore matches the requester's command elements in that array.
    std::string remote = "/host2/#r/util/memory/cmd/##1_";
    std::vector<R::Commit> commits = responder->CommitsOf("requester", remote);
    ASSERT_EQ(commits.size(), 1u);
    std::vector<std::string> changes = commits[0].changes;
    // Exactly three changes are expected, the operation first and then the inputs in the order
    // Issue assigned them.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_NE(changes[0].find("/op/=getVmMaxMb"), std::string::npos);
    EXPECT_NE(changes[1].find("/op/getVmMaxMb/in/hostMemForVms/=4096"), std::string::npos);
    EXPECT_NE(changes[2].find("/op/getVmMaxMb/in/minVmMemPct/=30"), std::string::npos);
}

TEST_F(CmdTest, AnOperationWithoutInputsOrOutputs)
{
    responder->Script("populateZiriz", {R::CmdDone()});
    rpc::Cmd cmd = New(kZirizCmds, "populateZiriz");
    // Both refusals come as errors from the accessors, and they leave the command fit to be
    // invoked below.
    EXPECT_EQ(CodeOf([&] { cmd.In("x"); }), rpc::kInvalidPath);
    EXPECT_EQ(CodeOf([&] { cmd.Out("x"); }), rpc::kInvalidPath);
    Events events;
    events.Watch(*cmd.operator->());
    cmd->Invoke();
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"done", "completed"}));
    std::vector<R::Commit> commits = responder->CommitsOf("requester", "/host2/#r/util/ziriz/");
    ASSERT_EQ(commits.size(), 1u);
    // With no inputs to carry, the commit holds a single change.
    ASSERT_EQ(commits[0].changes.size(), 1u);
}

// A value read in the command's transaction and changed by the executor before the commit.
TEST_F(CmdTest, AFailedCommitGivesErrorAndCompletedBeforeInvokeReturns)
{
    rpc::Cmd cmd = New();
    // Builds the element's path as the responder sees it: the array and the two characters after
    // it are cut from the local path, and the rest, such as 5/, follows the responder's prefix to
    // give ##1_5/.
    std::string remote =
        "/host2/#r/util/memory/cmd/##1_" + Text(cmd->GetPath()).substr(strlen(kMemoryCmds) + 2);
    // This read is what makes the commit fail. The transaction has seen 0, the responder then
    // writes 2 to the same input, and so the commit rests on a stale value.
    ASSERT_EQ(0, int(cmd.In("minVmMemPct")));
    ASSERT_EQ(DUDO_S_OK, responder->Set(remote + "op", "getVmMaxMb"));
    ASSERT_EQ(DUDO_S_OK, responder->Set(remote + "op/getVmMaxMb/in/minVmMemPct", "2"));
    Events events;
    events.Watch(*cmd.operator->());
    cmd->Invoke();
    // No loop turn stands between Invoke and this check, so both events must have come from within
    // the call.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"abort -20 Internal error", "completed"}));
}

TEST_F(CmdTest, CancelAsksAndTheExecutorDecides)
{
    rpc::Cmd cmd = New();
    EXPECT_FALSE(cmd->CanCancel());
    responder->Script("getVmMaxMb", {R::CmdProgress(1, "waiting"), R::Hold(), R::AwaitCancel(),
                                     R::CmdError(-48, "")});
    Events events;
    events.Watch(*cmd.operator->());
    cmd->Invoke();
    // The first progress is awaited before the release, so that the script is known to stand at
    // its hold. Until AwaitCancel runs, the command cannot be cancelled.
    ASSERT_TRUE(RunUntil([&] { return !events.seen.empty(); }));
    responder->Release();
    ASSERT_TRUE(RunUntil([&] { return cmd->CanCancel(); }));
    // True says that the request was made. The command goes on until the responder answers with
    // the error -48, which is then reported as a cancellation.
    EXPECT_TRUE(cmd->Cancel());
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"progress 1 waiting", kCancelled, "completed"}));
}

// Without auto-unset the element stays; a repeated completion and a late status do nothing.
TEST_F(CmdTest, CompletionRunsOnce)
{
    ombrix::test::LogCapture log;
    rpc::Cmd cmd = New();
    cmd->SetAutoUnset(false);
    std::string path = Text(cmd->GetPath());
    Events events;
    events.Watch(*cmd.operator->());
    responder->Script("getVmMaxMb", {R::CmdDone(), R::Hold(), R::CmdError(-1, "late")});
    cmd->Invoke();
    // Completion is awaited before the release, which guarantees that the error from the script
    // arrives at a command that has already ended.
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    responder->Release();
    // Waits until the late status is in the local tree. Without this the events could be compared
    // before it had arrived, and the check would prove nothing.
    ASSERT_TRUE(RunUntil([&] { return Local(path + "status") == "error"; }));
    cmd->Completed();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"done", "completed"}));
    EXPECT_TRUE(LocallySet(path));
    EXPECT_TRUE(log.contains(path + " has completed already"));
}

TEST_F(CmdTest, UndeclaredPathsAreRefused)
{
    // An undeclared array is refused when the command is made, while a wrong input name or a value
    // of the wrong type is refused at the assignment.
    EXPECT_EQ(CodeOf([&] { mgr->NewCmd("/host2/#r/nowhere/cmd/##/", "x"); }), DUDO_E_NO_SCHEMA);
    rpc::Cmd cmd = New();
    EXPECT_EQ(CodeOf([&] { cmd.In("noSuchInput") = 1; }), DUDO_E_NO_SCHEMA);
    EXPECT_EQ(CodeOf([&] { cmd.In("hostMemForVms") = "many"; }), DUDO_E_TYPE_MISMATCH);
}

// The command copies a subtree of committed values into its inputs.
TEST_F(CmdTest, CopyTreeWritesCommittedValuesInTheTransaction)
{
    responder->Script("getVmMaxMb", {R::CmdDone()});
    rpc::Cmd source = New(kLocalMemoryCmds);
    source.In("hostMemForVms") = 512;
    source->Invoke();  // no executor: only the committed inputs matter
    rpc::Cmd cmd = New();
    // The copy has to precede Invoke, since it joins the transaction that Invoke commits.
    cmd->CopyTree(source->GetPath() + "op/getVmMaxMb/in/", "");
    Events events;
    events.Watch(*cmd.operator->());
    cmd->Invoke();
    ASSERT_TRUE(RunUntil([&] { return events.Completed(); }));
    std::vector<R::Commit> commits =
        responder->CommitsOf("requester", "/host2/#r/util/memory/cmd/");
    // The source command sits in an array without an executor, so the one commit found here is the
    // copying command's.
    ASSERT_EQ(commits.size(), 1u);
    std::vector<std::string> changes = commits[0].changes;
    // Only the presence of the copied value matters, so its place among the changes is left open.
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const std::string &change) {
        return change.find("/in/hostMemForVms/=512") != std::string::npos;
    }));
}

}  // namespace
