// The VM's status-bar message against the VM process stand-in (peers/rux): a status message
// it posts, and the guest tools' notice from the state it publishes.
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiMksFixture.h"

namespace {

class CuiVMConsolePeerTest : public CuiMksTest {
protected:
    void PowerOnVM(const std::vector<std::string> &switches)
    {
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(home.path() + "/vms/vm1/vm1.rux", switches));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        Build();
        powerState = 1;
        vm->powerStateChanged.emit();
        ASSERT_TRUE(RunUntil([&] { return mks->IsPresent(); }));
        vm->SetMKS(mks.get());
    }
    std::string Message(bool *warning) { return vm->GetStatusMessage(warning).c_str(); }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
};

TEST_F(CuiVMConsolePeerTest, APostedStatusMessageComesFirst)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM(
        {"ombrix.test.statusMsg=Waiting for the guest.", "ombrix.test.guestToolsStatus=noTools"}));
    bool warning = true;
    EXPECT_EQ("Waiting for the guest.", Message(&warning));
    EXPECT_FALSE(warning);
}

TEST_F(CuiVMConsolePeerTest, ToolsThatAreMissingAreANotice)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM({"ombrix.test.guestToolsStatus=noTools"}));
    bool warning = false;
    EXPECT_EQ(
        "You do not have Ombrix Tools installed in this guest. Choose \"Install Ombrix "
        "Tools\" from the VM menu.",
        Message(&warning));
    EXPECT_TRUE(warning);
}

TEST_F(CuiVMConsolePeerTest, ToolsWithoutAnInstallOutcomeLeaveTheGrabHint)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM({"ombrix.test.guestToolsStatus=ok:unknown"}));
    bool warning = true;
    EXPECT_EQ("To direct input to this VM, click inside or press Ctrl+G.", Message(&warning));
    EXPECT_FALSE(warning);
}

}  // namespace
