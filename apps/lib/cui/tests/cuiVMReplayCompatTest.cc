// Whether a VM can be recorded and replayed: the query answered by the host services, the
// answer's reasons turned into texts after the VM's own tests, a failed or cancelled query,
// and the replay-support flag.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuiText.h"
#include "cuiVMObjectFixture.h"
#include "cuiVMStatus.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "dudoSchema.h"
#include "logCapture.h"

namespace {

// The expected texts in catalogue form: a message id in parentheses, then the English. The tests
// pass them through L() before comparing, because the VM's lists hold localised texts and not
// these raw strings.
const char kReadOnly[] = "@&!*@*@(msg.cui.vm.replayErrors.readOnly)It is read-only.";
const char kLegacy[] = "@&!*@*@(msg.cui.vm.replayErrors.legacyVM)It is a legacy VM.";
const char kVmi[] =
    "@&!*@*@(msg.cui.vm.replayErrors.vmi)Ombrix kernel paravirtualization is enabled in VM > "
    "Settings > Hardware > Processors.";
const char kVcpus[] =
    "@&!*@*@(msg.cui.vm.replayErrors.numvcpus)It has more than one processor selected in VM > "
    "Settings > Hardware > Processors.";
const char kFirewire[] = "@&!*@*@(msg.cui.vm.replayErrors.ieee1394)It has a Firewire controller.";
const char kPassthrough[] =
    "@&!*@*@(msg.cui.vm.replayErrors.pciPassthrough)It has a PCI passthrough device.";
const char kGeneric[] = "@&!*@*@(msg.cui.vm.replayErrors.generic)It has unsupported hardware.";

// The std::string is built from c_str() before the temporary localised string goes away, so the
// caller gets a copy of its own.
std::string L(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

// An answer of the query in a database of its own, declared as a VM's tree: "compatible" and
// the reasons.
class Reply {
public:
    // Builds the answer in the layout the handler reads, without the host services: a command
    // element under the VM's tree, its op, then "compatible" and the reasons below "out/". The
    // schema is declared before the context writes to these paths.
    Reply(bool compatible, const std::vector<std::string> &reasons)
    {
        Dudo_AllocDb(&mDb);
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, mDb);
        DudoSchema_DeclareVM(&decl);
        Dudo_AllocCtx(mDb, &mCtx);
        char element[DUDO_PATH_BUF_SIZE];
        Dudo_BeginTransaction(mCtx);
        Dudo_NewArrayIndex(mCtx, "/vm/#r/cmd/##", element);
        // The names that follow are appended without a separator, so this path has to end in a
        // slash. The path of a reason may lack one, which is why the loop below checks for it.
        const std::string cmd = element;
        Dudo_Set(mCtx, (cmd + "op").c_str(), "getReplayCompat");
        const std::string out = cmd + "op/getReplayCompat/out/";
        Dudo_Set(mCtx, (out + "compatible").c_str(), compatible ? "1" : "0");
        // The reasons are added in the order given, and the tests compare the resulting texts in
        // that same order.
        for (size_t i = 0; i < reasons.size(); i++) {
            char reason[DUDO_PATH_BUF_SIZE];
            Dudo_NewArrayIndex(mCtx, (out + "reasons/#").c_str(), reason);
            std::string path = reason;
            path += path.back() == '/' ? "reason" : "/reason";
            Dudo_Set(mCtx, path.c_str(), reasons[i].c_str());
        }
        // Makes the answer visible as one unit. It is an EXPECT because a constructor cannot use
        // the ASSERT macros, which return from the function.
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(mCtx, TRUE));
        mOut = dudo::Ctx(dudo::Context::Wrap(mCtx));
        // The handler gets a context that already stands at "out/", so it can read the answer by
        // relative names.
        mOut->SetCurrentPath(out.c_str());
    }
    ~Reply()
    {
        // Teardown runs in the reverse order of construction: first the wrapper that refers to
        // mCtx, then the context, and last the database it was allocated from.
        mOut = dudo::Ctx();
        Dudo_FreeCtx(mCtx);
        Dudo_ReleaseDb(mDb);
    }
    // The reference is to a member, so the Reply must stay alive for as long as the handler uses
    // the context.
    const dudo::Ctx &Out() const { return mOut; }

private:
    DudoDbH mDb = nullptr;
    DudoCtxH mCtx = nullptr;
    dudo::Ctx mOut;
};

class CuiVMReplayCompatTest : public CuiVMObjectTest {
protected:
    // The switch has to be on before the VM opens, since a VM opened with it off has no replay
    // manager. The counters are connected after Open(), so they miss whatever is signalled while
    // opening; tests should compare against a count they saved.
    void OpenWithReplay(const std::string &cfg)
    {
        cui::Features::Get().recordReplay = true;
        ASSERT_NO_FATAL_FAILURE(ManageVM({}, cfg));
        Open();
        ASSERT_NE(nullptr, vm->GetReplayMgr());
        vm->replayIncompatibilitiesChanged.connect([this] { listChanges++; });
        vm->replayCompatibleChanged.connect([this] { flagChanges++; });
    }
    std::vector<std::string> Reasons()
    {
        std::vector<std::string> texts;
        for (const utf::string &t : vm->GetReplayIncompatibilities()) {
            texts.push_back(t.c_str());
        }
        return texts;
    }
    int listChanges = 0;
    int flagChanges = 0;
};

TEST_F(CuiVMReplayCompatTest, TheHostServicesReportTwoProcessorsAsTheOnlyReason)
{
    OpenWithReplay("numvcpus = \"2\"\n");
    // Waits until the VM's status has delivered its configuration version, so the query does not
    // start on a status that is still empty.
    ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    // Saved after the wait above, so that a list change signalled earlier cannot be taken for the
    // answer.
    int before = listChanges;
    vm->UpdateReplayCompat();
    ASSERT_TRUE(RunUntil([&] { return listChanges > before; }));
    EXPECT_EQ(std::vector<std::string>{L(kVcpus)}, Reasons());
    EXPECT_FALSE(vm->IsReplayCompatible());
}

// The same two-processor VM as in the test before, but without the switch: the query is a no-op,
// and the reason it would have reported never shows up.
TEST_F(CuiVMReplayCompatTest, WithTheSwitchOffThereIsNoManagerAndNoQuery)
{
    ASSERT_NO_FATAL_FAILURE(ManageVM({}, "numvcpus = \"2\"\n"));
    Open();
    EXPECT_EQ(nullptr, vm->GetReplayMgr());
    vm->replayIncompatibilitiesChanged.connect([this] { listChanges++; });
    vm->UpdateReplayCompat();
    // There is no event to wait for when nothing should happen, so the loop is given 50 passes in
    // which a wrongly sent query could be answered.
    AwaitLoopPasses(50);
    EXPECT_EQ(0, listChanges);
    EXPECT_EQ(std::vector<std::string>{}, Reasons());
}

TEST_F(CuiVMReplayCompatTest, AnAnswerAfterTheVMIsGoneIsDropped)
{
    OpenWithReplay("numvcpus = \"2\"\n");
    ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    vm->UpdateReplayCompat();
    // Proves that the query is still under way when the VM is destroyed; otherwise the test would
    // pass without exercising the late answer.
    ASSERT_EQ(1u, PendingCommands("getReplayCompat"));
    vm.reset();
    // The command's end is delivered while the loop runs, after the VM has gone. The test holds if
    // the query drains without its callbacks reaching the destroyed object.
    ASSERT_TRUE(RunUntil([&] { return PendingCommands("getReplayCompat") == 0; }));
}

TEST_F(CuiVMReplayCompatTest, LocalTestsComeFirstThenOneTextPerReportedReason)
{
    OpenWithReplay("");
    // The rows run in order on one VM, so each starts from the flag and the list the previous row
    // left. Reasons do not lower the flag: the first row reports "numvcpus" and stays compatible.
    // A failed local test does: the read-only rows end at false although the answer says
    // compatible.
    const struct {
        const char *name;
        bool readOnly;
        bool compatible;
        std::vector<std::string> reasons;
        // One text for each reason, with no merging of duplicates. Matching is by prefix and
        // case-sensitive: "vmiX" gives the same text as "vmi", while "VMI", the shorter "vm" and
        // the empty reason all fall back to the generic text.
        std::vector<std::string> texts;
        bool compatibleAfter;
    } cases[] = {
        {"compatible with reasons keeps the flag", false, true, {"numvcpus"}, {L(kVcpus)}, true},
        {"each prefix, first match wins",
         false,
         true,
         {"ieee1394.present", "pciPassthrough0.present", "vmiX", "vmi", "numvcpus", "usb.present",
          "", "vm", "VMI"},
         {L(kFirewire), L(kPassthrough), L(kVmi), L(kVmi), L(kVcpus), L(kGeneric), L(kGeneric),
          L(kGeneric), L(kGeneric)},
         true},
        {"not compatible without reasons", false, false, {}, {}, false},
        {"read-only: one local text, then the reasons",
         true,
         true,
         {"numvcpus", "odd"},
         {L(kReadOnly), L(kVcpus), L(kGeneric)},
         false},
        {"the same answer again",
         true,
         true,
         {"numvcpus", "odd"},
         {L(kReadOnly), L(kVcpus), L(kGeneric)},
         false},
    };
    for (const auto &c : cases) {
        SetVMNode("rux/readOnlyCfg", c.readOnly ? "1" : "0");
        // The local read-only test looks at the VM's status, so the new value must have arrived
        // there before the answer is handled.
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->IsReadOnlyCfg() == c.readOnly; }));
        bool wasCompatible = vm->IsReplayCompatible();
        int lists = listChanges, flags = flagChanges;
        Reply reply(c.compatible, c.reasons);
        // Calls the handler directly, so the outcome depends on the row's answer and the local
        // tests and not on what the host services would report.
        vm->OnUpdateReplayCompat(reply.Out());
        EXPECT_EQ(c.texts, Reasons()) << c.name;
        EXPECT_EQ(c.compatibleAfter, vm->IsReplayCompatible()) << c.name;
        // The list's signal fires on every answer, the flag's only on a change.
        EXPECT_EQ(lists + 1, listChanges) << c.name;
        // For example, the row without reasons goes from true to false and adds one flag signal;
        // the two read-only rows start and end at false and add none.
        EXPECT_EQ(flags + (wasCompatible != c.compatibleAfter ? 1 : 0), flagChanges) << c.name;
    }
}

TEST_F(CuiVMReplayCompatTest, ALegacyVMGetsTheLegacyText)
{
    // This test does not go through OpenWithReplay(), so it sets the switch itself, again before
    // Open().
    cui::Features::Get().recordReplay = true;
    cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"7\"\n");
    char rootPath[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
    vmRoot = rootPath;
    Open();
    // The legacy test needs the configuration version, here 7, so the answer is handled only once
    // the status has it.
    ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    // The answer itself is compatible and has no reasons, so both the legacy text and the false
    // flag can come only from the local test.
    Reply reply(true, {});
    vm->OnUpdateReplayCompat(reply.Out());
    EXPECT_EQ(std::vector<std::string>{L(kLegacy)}, Reasons());
    EXPECT_FALSE(vm->IsReplayCompatible());
}

TEST_F(CuiVMReplayCompatTest, TenThousandReasonsAndInvalidTextGiveOneTextEach)
{
    OpenWithReplay("");
    std::vector<std::string> reasons;
    for (int i = 0; i < 10000; i++) {
        // Broken UTF-8 must not upset the matching: the first value still begins with "vmi" and
        // gets that text, while the second, a two-byte sequence cut short by a parenthesis,
        // matches no prefix and becomes generic.
        reasons.push_back(i % 3 == 0 ? "vmi\xff\xfe" : (i % 3 == 1 ? "\xc3(" : "numvcpus"));
    }
    Reply reply(true, reasons);
    vm->OnUpdateReplayCompat(reply.Out());
    ASSERT_EQ(10000u, Reasons().size());
    std::map<std::string, int> counts;
    for (const std::string &text : Reasons()) {
        counts[text]++;
    }
    // Indexes 0, 3, up to 9999 leave remainder 0, which makes 3334 of them; the other two
    // remainders occur 3333 times each.
    EXPECT_EQ((std::map<std::string, int>{{L(kVmi), 3334}, {L(kGeneric), 3333}, {L(kVcpus), 3333}}),
              counts);
    EXPECT_TRUE(vm->IsReplayCompatible());
}

TEST_F(CuiVMReplayCompatTest, AFailedQueryTurnsReplayOffOnceAndACancelledOneIsSilent)
{
    OpenWithReplay("");
    Reply compatible(true, {"numvcpus"});
    vm->OnUpdateReplayCompat(compatible.Out());
    ASSERT_TRUE(vm->IsReplayCompatible());
    // Kept to show that a failed query leaves the last reported reasons in place.
    const std::vector<std::string> reasons = Reasons();
    int flags = flagChanges;
    {
        ombrix::test::LogCapture log;
        // With the first argument true the abort counts as a cancellation: nothing is logged for
        // it and the flag stays as it was.
        vm->OnUpdateReplayCompatAbort(true, cui::Error("cancelled"));
        EXPECT_EQ(std::string::npos, log.text().find("OnUpdateReplayCompatAbort")) << log.text();
    }
    EXPECT_TRUE(vm->IsReplayCompatible());
    // The flag changes are counted from before both failures. The first failure turns the flag off
    // and logs the disabling line; the second finds it already off, so the total stays at 1 and
    // only the failure itself is logged.
    const struct {
        const char *error;
        int flagChanges;
        bool disabledLine;
    } failures[] = {{"no answer", 1, true}, {"still no answer", 1, false}};
    for (const auto &f : failures) {
        ombrix::test::LogCapture log;
        vm->OnUpdateReplayCompatAbort(false, cui::Error(f.error));
        EXPECT_NE(std::string::npos,
                  log.text().find(std::string("OnUpdateReplayCompat failed: ") + f.error))
            << log.text();
        EXPECT_EQ(f.disabledLine,
                  log.text().find("disabling replay for this VM") != std::string::npos);
        EXPECT_FALSE(vm->IsReplayCompatible());
        EXPECT_EQ(flags + f.flagChanges, flagChanges);
        EXPECT_EQ(reasons, Reasons());
    }
}

TEST_F(CuiVMReplayCompatTest, ReplaySupportSignalsOnlyChanges)
{
    ASSERT_NO_FATAL_FAILURE(ManageVM({}, ""));
    Open();
    int changes = 0;
    vm->replaySupportedChanged.connect([&] { changes++; });
    // The count in each row is the running total. A note signals when its text changes, so "beta"
    // raises the total from 1 to 2 with the flag unchanged. Calling without a note adds nothing by
    // itself, and in the last row a new flag together with a new note gives a single signal, from
    // 3 to 4.
    const struct {
        bool supported;
        bool withNote;
        const char *note;
        int changes;
    } steps[] = {
        {false, false, "", 0},    {true, false, "", 1},     {true, true, "", 1},
        {true, true, "beta", 2},  {true, false, "", 2},     {false, false, "", 3},
        {false, true, "beta", 3}, {true, true, "other", 4},
    };
    for (const auto &s : steps) {
        // Two different overloads: passing an empty note is not the same call as passing none.
        if (s.withNote) {
            vm->SetReplaySupported(s.supported, s.note);
        } else {
            vm->SetReplaySupported(s.supported);
        }
        EXPECT_EQ(s.changes, changes) << s.supported << " " << s.note;
        EXPECT_EQ(s.supported, vm->GetReplaySupported());
    }
    EXPECT_EQ(utf::string("other"), vm->GetReplaySupportNote());
}

}  // namespace
