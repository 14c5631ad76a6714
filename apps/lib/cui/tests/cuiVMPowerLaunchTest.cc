// A power-on through the VM object when the host services cannot start the VM process: the
// caller hears the launch failure, which names the program.
#include <string>

#include "cuiVMObjectFixture.h"
#include "cuiVMPower.h"

namespace {

class CuiVMPowerLaunchTest : public CuiVMObjectTest {};

TEST_F(CuiVMPowerLaunchTest, AMissingVMExecutableFailsThePowerOnNamingIt)
{
    ManageVM({});
    Open();
    std::string missing = home.dir().file("bin/ombrix-rux");
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (hostRoot + "setup/ruxFilePath/release").c_str(), missing.c_str()));
    int done = 0;
    int aborted = 0;
    bool cancelled = true;
    std::string error;
    vm->PowerOp(
        cui::VMPower::OP_POWER_ON, cui::VMPower::OPTION_HARD,
        [&](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            error = e.what();
        },
        [&] { done++; });
    ASSERT_TRUE(RunUntil([&] { return done + aborted > 0; }));
    EXPECT_EQ(0, done);
    EXPECT_EQ(1, aborted);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(
        "Failed to launch virtual machine process.  " + missing + ": No such file or directory.",
        error);
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
    EXPECT_EQ(cui::VMPower::STATE_OFF, vm->GetPower()->GetState());
}

}  // namespace
