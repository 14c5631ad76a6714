// The power and status aspects of a remote VM against the server stand-in (peers/qor-server):
// the VM comes with the login, its watched load takes the server's changes (and its end), and
// the power calls cross the session.
#include <gtest/gtest.h>

#include "cuiRemoteVMServerFixture.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMStatusQOR.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"

namespace {

using cui::VMPower;
using remotevm::TestVM;

// The login's content: a root folder holding "vm-42", powered off, reset disabled.
std::string Fixture(int powerState, const std::string &calls = "")
{
    std::string vm = "content.rootFolder.childEntity.0";
    return "about.productLineId=serverline\nabout.version=2.5\n"
           "content=TesselQorServiceInstanceContent\n"
           "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n" +
           vm + "=TesselQorVirtualMachine\n" + vm + ".@id=vm-42\n" + vm +
           ".disabledMethod.0=ResetVM_Task\n" + vm +
           ".runtime=TesselQorVirtualMachineRuntimeInfo\n" + vm +
           ".runtime.powerState=0\n[load]\n[powerOn]\n[powerOff]\n[update vm-42]\n" +
           "result=TesselQorVirtualMachine\nresult.runtime=TesselQorVirtualMachineRuntimeInfo\n" +
           "result.runtime.powerState=" + std::to_string(powerState) + "\n" + calls;
}

class CuiVMPowerQORServerTest : public remotevm::RemoteVMServerTest {
protected:
    void SetUp() override
    {
        RemoteVMServerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ServeAndLoad(Fixture(0)));
        vm.SetPower(std::make_unique<cui::VMPowerQOR>(remoteVM, &vm));
    }
    void TearDown() override
    {
        vm.SetPower(nullptr);
        RemoteVMServerTest::TearDown();
    }

    TestVM vm;
};

TEST_F(CuiVMPowerQORServerTest, TheServersStateAndRefusalsReachThePowerAspect)
{
    VMPower &power = *vm.GetPower();
    EXPECT_FALSE(power.CanReset());
    EXPECT_TRUE(power.CanPowerOn());
    EXPECT_EQ(VMPower::STATE_OFF, power.GetState());

    bool done = false;
    power.DoPowerOp(
        VMPower::OP_POWER_ON, VMPower::OPTION_HARD, false,
        [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_NE(std::string::npos, server->Requests().find("powerOn"));

    // The server's update brings the new state.
    int changes = 0;
    power.stateChanged.connect([&] { changes++; });
    server->Fixture(Fixture(1));
    ASSERT_TRUE(RunUntil([&] { return power.GetState() == VMPower::STATE_ON; }));
    EXPECT_EQ(1, changes);

    // A refused power-off aborts with the server's message.
    server->Control("on powerOff fault method The guest is busy.\n");
    std::string message;
    power.DoPowerOp(VMPower::OP_POWER_OFF, VMPower::OPTION_HARD, false,
                    [&](bool, const cui::Error &e) { message = e.what(); }, {});
    ASSERT_TRUE(RunUntil([&] { return !message.empty(); }));
    EXPECT_EQ("The guest is busy.", message);
    EXPECT_EQ(VMPower::STATE_ON, power.GetState());
}

TEST_F(CuiVMPowerQORServerTest, AVMTheServerNoLongerHasLeavesOnce)
{
    cui::VMStatusQOR status(remoteVM, &vm);
    int left = 0;
    status.cfgVersionNodeChanged.connect([&] { left++; });
    EXPECT_TRUE(status.HasCfgVersion());
    server->Fixture(Fixture(0, "result.@leave=true\n"));
    ASSERT_TRUE(RunUntil([&] { return !status.HasCfgVersion(); }));
    // Later updates say it again: still once.
    size_t updates = server->Requests().size();
    ASSERT_TRUE(RunUntil([&] { return server->Requests().size() > updates + 40; }));
    EXPECT_EQ(1, left);
}

}  // namespace
