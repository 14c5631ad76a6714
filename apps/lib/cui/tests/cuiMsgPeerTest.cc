// Messages of a real VM process (the stand-in peers/rux), started and mounted by the host
// services on the UI's database, answered through the UI model.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiSuppressible.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "dudoPipe_StreamsInt.h"

namespace {

class CuiMsgPeerTest : public CuiHostTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostTest::SetUp();
    }
    void TearDown() override
    {
        msgs.reset();
        vm.reset();
        dialogs.reset();
        CuiHostTest::TearDown();
    }

    // A VM whose process posts the given entries, powered on and online, its messages
    // watched by the UI.
    void RunVM(const std::vector<std::string> &switches)
    {
        std::string cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        logPath = home.path() + "/vms/vm1/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        dialogs = std::make_unique<ombrix::test::TestDlgMgr>();
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        vm->SetDlgMgr(dialogs.get());
        msgs = std::make_unique<cui::MsgMgrDUDO>((vmRoot + "msg/").c_str());
        msgs->Start(vm.get());
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }
    int ProcessId()
    {
        int pid = 0;
        int parent = 0;
        int session = 0;
        for (const std::string &line : ReadLines(logPath)) {
            sscanf(line.c_str(), "process %d parent %d session %d", &pid, &parent, &session);
        }
        return pid;
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string vmRoot;
    std::string logPath;
    std::unique_ptr<ombrix::test::TestDlgMgr> dialogs;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::MsgMgrDUDO> msgs;
};

// A ticked "don't show again" box records the hint only with the first button; the host
// services write it to the preferences file and read it back into the model's hint list.
TEST_F(CuiMsgPeerTest, ATickedHintIsRecordedInTheHintsFileOnlyForTheFirstButton)
{
    const std::string prefsFile =
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
    ASSERT_EQ(PrefsFile(), prefsFile);
    RunVM({"ombrix.test.msg1=msg:hintQuestion:msg.test.keep:Keep asking?",
           "ombrix.test.msg2=msg:hintQuestion:msg.test.quiet:Stop asking?"});
    ASSERT_TRUE(RunUntil([&] { return dialogs->dialogs().size() == 2; }));
    ASSERT_EQ("squestion", dialogs->dialog(0).kind);
    ASSERT_STREQ("Keep asking?", dialogs->dialog(0).text.c_str());
    ASSERT_TRUE(dialogs->Answer(0, 1, true));
    ASSERT_TRUE(dialogs->Answer(1, 0, true));
    auto fileHas = [&](const std::string &line) { return FileHasLine(prefsFile, line); };
    ASSERT_TRUE(RunUntil([&] { return fileHas("hint.test.quiet = \"FALSE\""); }));
    ASSERT_TRUE(RunUntil([&] { return Logged("answered msg/event/#2/input/choice/: 0"); }));
    EXPECT_TRUE(Logged("answered msg/event/#1/input/choice/: 1"));
    for (const std::string &line : ReadLines(prefsFile)) {
        EXPECT_EQ(std::string::npos, line.find("test.keep")) << line;
    }
    ASSERT_TRUE(RunUntil([&] { return cui::Suppressible("test.quiet").IsHintEnabled(true); }));
    EXPECT_FALSE(cui::Suppressible("test.keep").IsHintEnabled(true));
}

// Another UI (the host's own context here) answers first inside its transaction: the VM
// process receives that answer only, and our user is told.
TEST_F(CuiMsgPeerTest, AnotherUIsAnswerWinsAndOursIsReported)
{
    RunVM({"ombrix.test.msg1=msg:question::Continue?"});
    ASSERT_EQ(1u, dialogs->dialogs().size());
    EXPECT_STREQ("Continue?", dialogs->dialog(0).text.c_str());
    std::vector<std::string> events = VMHSListElements(ctx, vmRoot + "msg/event/");
    ASSERT_EQ(1u, events.size());
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (events[0] + "input/choice").c_str(), "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(dialogs->Answer(0, 0));
    ASSERT_EQ(2u, dialogs->dialogs().size());
    EXPECT_EQ("warning", dialogs->dialog(1).kind);
    EXPECT_NE(std::string::npos,
              std::string(dialogs->dialog(1).text.c_str()).find("Another user responded"));
    ASSERT_TRUE(RunUntil([&] { return dialogs->dialog(0).dlg == nullptr; }));
    ASSERT_TRUE(RunUntil([&] { return Logged("answered msg/event/#1/input/choice/: 1"); }));
    for (const auto &shown : dialogs->dialogs()) {
        EXPECT_EQ(std::this_thread::get_id(), shown->thread);
    }
    EXPECT_FALSE(Logged("answered msg/event/#1/input/choice/: 0"));
}

// The stand-in is stopped, our answer is sent, and it is killed while the commit waits for
// its verdict: the reply fails with a broken read (-32), which shows nothing.
pid_t gVictim = 0;
int (*gPollStep)(struct pollfd *, int) = nullptr;
int KillingStep(struct pollfd *pfd, int stepMs)
{
    if (gVictim != 0) {
        kill(gVictim, SIGKILL);
        gVictim = 0;
    }
    return gPollStep(pfd, stepMs);
}

TEST_F(CuiMsgPeerTest, AReplyToAVMProcessThatDiedShowsNothing)
{
    RunVM({"ombrix.test.msg1=msg:question::Continue?"});
    ASSERT_EQ(1u, dialogs->dialogs().size());
    pid_t pid = ProcessId();
    ASSERT_NE(0, pid);
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    gPollStep = dudoPipeStreamsPollStep;
    gVictim = pid;
    dudoPipeStreamsPollStep = KillingStep;
    ASSERT_TRUE(dialogs->Answer(0, 0));
    dudoPipeStreamsPollStep = gPollStep;
    EXPECT_EQ(0, gVictim);  // the commit waited for the verdict
    EXPECT_EQ(1u, dialogs->dialogs().size());
    EXPECT_TRUE(dialogs->dialog(0).hidden);
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    EXPECT_EQ(1u, dialogs->dialogs().size());
}

}  // namespace
