// The library-wide objects installed in the start-up order and torn down in reverse while a
// message dialog is up: nothing of the model runs on an object that is gone.
#include <list>
#include <memory>
#include <string>

#include "cuiGlobal.h"
#include "cuiHostMgr.h"
#include "cuiMsgFixture.h"
#include "cuiPrefs.h"
#include "cuiVMMgr.h"
#include "pollRegistry.h"

namespace {

struct TestHosts : cui::HostMgr {
    cui::Host *GetLocalHost() override { return &local; }
    cui::Host local;
};

struct TestVMs : cui::VMMgr {
    std::list<cui::VM *> GetVMs() override { return {}; }
};

class CuiStartUpTest : public CuiMsgTest {
protected:
    void StartUp()
    {
        // The root context is in (CuiTestDb). The command manager comes next.
        cui::SetHostMgr(&hosts);
        cui::SetPrefs(&prefs);
        cui::SetDroverPrefs(&droverPrefs);
        cui::SetVMMgr(&vms);
    }
    void TearDown() override
    {
        cui::SetVMMgr(nullptr);
        cui::SetDroverPrefs(nullptr);
        cui::SetPrefs(nullptr);
        cui::SetHostMgr(nullptr);
    }

    TestHosts hosts;
    cui::Prefs prefs;
    cui::DroverPrefs droverPrefs;
    TestVMs vms;
};

TEST_F(CuiStartUpTest, GettersGiveWhatStartUpInstalled)
{
    StartUp();
    EXPECT_EQ(&hosts, cui::GetHostMgr());
    EXPECT_EQ(&hosts.local, cui::GetLocalHost());
    EXPECT_EQ(&prefs, cui::GetPrefs());
    EXPECT_EQ(&droverPrefs, cui::GetDroverPrefs());
    EXPECT_EQ(&vms, cui::GetVMMgr());
    EXPECT_FALSE(cui::HasTeamMgr());
    EXPECT_FALSE(cui::IsToolsUIDisabled());
}

// Each order in which a message dialog, its managers and its VM may go at shut-down; the VM
// process answers afterwards. Sanitizers report what runs on a dead object.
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
        ASSERT_TRUE(db.RunUntil([&] { return ui->Live() == 1; })) << c.name;
        for (Step step : c.order) {
            if (step == DIALOGS) {
                ui.reset();
            } else if (step == MANAGERS) {
                msgs.reset();
                TearDown();
            } else {
                theVM.reset();
            }
        }
        ASSERT_EQ(DUDO_S_OK, db.Set(entry + "input/choice", "1")) << c.name;
        db.Post(kMsg, {{"type", "info"}, {"text", "after"}});
        for (int i = 0; i < 5; i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
        }
        ASSERT_LE(0, Dudo_Unset(db.peer, (std::string(kMsg) + "event").c_str()));
    }
}

}  // namespace
