// The library-wide objects installed in the start-up order and torn down in reverse while a
// message dialog is up and a command is pending: nothing of the model runs on an object that
// is gone.
#include <list>
#include <memory>
#include <string>

#include "cuiGlobal.h"
#include "cuiHostMgr.h"
#include "cuiLoopScheduler.h"
#include "cuiMsgFixture.h"
#include "cuiPrefs.h"
#include "cuiVMMgr.h"
#include "dudoLayoutMgr.h"
#include "logCapture.h"
#include "pollRegistry.h"

namespace {

// Makes no host: the host model has tests of its own.
struct TestHosts : cui::HostMgr {};

struct TestVMs : cui::VMMgr {
    TestVMs() : VMMgr(nullptr) {}
    cui::VM *CreateVM(const cui::VMConstructParams &) override { return nullptr; }
};

// Counts the completions that reach a live listener.
struct CmdListener : sigc::trackable {
    void Done() { (*count)++; }
    int *count;
};

class CuiStartUpTest : public CuiMsgTest {
protected:
    void StartUp()
    {
        // The root context is in (CuiTestDb).
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
        cui::SetHostMgr(&hosts);
        cui::SetPrefs(&prefs);
        cui::SetDroverPrefs(&droverPrefs);
        vms = std::make_unique<TestVMs>();
        cui::SetVMMgr(vms.get());
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
    }
    void TearDown() override
    {
        scheduler.reset();
        cui::SetVMMgr(nullptr);
        vms.reset();
        cui::SetDroverPrefs(nullptr);
        cui::SetPrefs(nullptr);
        cui::SetHostMgr(nullptr);
        cui::SetRpcMgr(nullptr);
        rpc.reset();
    }

    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    TestHosts hosts;
    cui::Prefs prefs;
    cui::DroverPrefs droverPrefs;
    std::unique_ptr<TestVMs> vms;
};

TEST_F(CuiStartUpTest, GettersGiveWhatStartUpInstalled)
{
    StartUp();
    EXPECT_EQ(rpc.get(), cui::GetRpcMgr());
    EXPECT_EQ(nullptr, rpc->GetPoll());
    EXPECT_EQ(&hosts, cui::GetHostMgr());
    EXPECT_EQ(&prefs, cui::GetPrefs());
    EXPECT_EQ(&droverPrefs, cui::GetDroverPrefs());
    EXPECT_EQ(vms.get(), cui::GetVMMgr());
    EXPECT_FALSE(cui::HasTeamMgr());
    EXPECT_FALSE(cui::IsToolsUIDisabled());
}

// Each order in which a message dialog, its managers and its VM may go at shut-down, with a
// command pending whose listener goes with the managers; the VM process answers and the
// command's executor completes it afterwards. Sanitizers report what runs on a dead object.
TEST_F(CuiStartUpTest, ShutDownWithAMessageDialogUp)
{
    enum Step { DIALOGS, MANAGERS, VM };
    struct Case {
        const char *name;
        Step order[3];
    } cases[] = {
        {"dialogs first", {DIALOGS, MANAGERS, VM}},
        {"VM first", {VM, MANAGERS, DIALOGS}},
        {"managers first", {MANAGERS, VM, DIALOGS}},
    };
    for (const Case &c : cases) {
        StartUp();
        auto ui = std::make_unique<ombrix::test::TestDlgMgr>();
        auto theVM = std::make_unique<cui::VM>(kVM);
        theVM->SetDlgMgr(ui.get());
        auto msgs = std::make_unique<cui::MsgMgrDUDO>(kMsg);
        msgs->Start(theVM.get());
        std::string entry = db.Post(kMsg, {{"type", "question"}, {"choiceType", "yesNo"}});
        int completions = 0;
        auto listener = std::make_unique<CmdListener>();
        listener->count = &completions;
        std::string cmdPath;
        {
            dudoLayout::rpc::Cmd cmd =
                cui::GetRpcMgr()->NewCmd(utf::string(kVM) + "cmd/##/", "powerOn");
            cmd->ConnectDone(sigc::mem_fun(*listener, &CmdListener::Done));
            cmd->Invoke();
            cmdPath = cmd->GetPath().c_str();
        }
        ASSERT_TRUE(db.RunUntil([&] { return ui->Live() == 1; })) << c.name;
        ASSERT_EQ("powerOn", db.Get(cmdPath + "op")) << c.name;
        for (Step step : c.order) {
            if (step == DIALOGS) {
                ui.reset();
            } else if (step == MANAGERS) {
                msgs.reset();
                listener.reset();
                ombrix::test::LogCapture log;
                TearDown();
                EXPECT_TRUE(log.contains("dudoLayout::rpc::Mgr::~Mgr: 1 cmds pending.\n"))
                    << c.name;
            } else {
                theVM.reset();
            }
        }
        // A live watcher of the message tree sees the last change delivered: the answer and
        // the command's end, committed before it, have reached the loop by then.
        std::string after;
        bool afterSeen = false;
        dudo::ProxyContext events = db.root[utf::string(kMsg) + "event/"];
        dudo::Context::CallData *watch = events.Register(
            [&] { afterSeen = afterSeen || (!after.empty() && db.Get(after + "text") == "after"); },
            true);
        ASSERT_EQ(DUDO_S_OK, db.Set(entry + "input/choice", "1")) << c.name;
        ASSERT_EQ(DUDO_S_OK, db.Set(cmdPath + "status", "done")) << c.name;
        after = db.Post(kMsg, {{"type", "info"}, {"text", "after"}});
        bool delivered = db.RunUntil([&] { return afterSeen; });
        events.Unregister(watch);  // before any failure leaves this frame
        ASSERT_TRUE(delivered) << c.name;
        EXPECT_EQ(0, completions) << c.name;
        ASSERT_LE(0, Dudo_Unset(db.peer, (std::string(kMsg) + "event").c_str()));
        ASSERT_LE(0, Dudo_Unset(db.peer, (std::string(kVM) + "cmd").c_str()));
    }
}

}  // namespace
