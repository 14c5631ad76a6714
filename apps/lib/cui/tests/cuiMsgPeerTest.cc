// Messages of a real VM process (the stand-in peers/rux), started and mounted by the host
// services on the UI's database, answered through the UI model.
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiGlobal.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "dudoPipe_StreamsInt.h"
#include "unicode.h"

namespace {

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class CuiMsgPeerTest : public VMHSTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        Unicode_Init(0, NULL, NULL);
        StartWith(VMHS_FLAG_SINGLE_USER);
        DudoCtxH raw = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &raw));
        ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(raw, poll));
        root = dudo::Ctx(dudo::Context::Create(raw, true, DUDO_CLONE_USER | DUDO_CLONE_POLL));
        Dudo_FreeCtx(raw);
        cui::SetRootCtx(&root);
    }
    void TearDown() override
    {
        msgs.reset();
        vm.reset();
        dialogs.reset();
        cui::SetRootCtx(nullptr);
        root = dudo::Ctx();
        VMHSTest::TearDown();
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
    bool Logged(const std::string &line)
    {
        for (const std::string &l : ReadLines(logPath)) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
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
    dudo::Ctx root;
    std::string vmRoot;
    std::string logPath;
    std::unique_ptr<ombrix::test::TestDlgMgr> dialogs;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::MsgMgrDUDO> msgs;
};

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
