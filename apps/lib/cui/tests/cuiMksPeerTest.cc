// The console model against the VM process stand-in (peers/rux): the console it publishes is
// attached at power-on, and the stand-in answers the grab requests and key commands the model
// sends, recording them in its log.
#include <string>

#include "cuiHostFixture.h"
#include "cuiMksFixture.h"

namespace {

class CuiMksPeerTest : public CuiMksTest {
protected:
    void PowerOnVM()
    {
        logPath = home.path() + "/vms/vm1/ombrix.log";
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string logPath;
};

TEST_F(CuiMksPeerTest, APoweredOnConsoleTakesGrabRequestsAndKeys)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    Build();
    int presence = 0;
    mks->presentChanged.connect([&] { presence++; });
    powerState = 1;
    vm->powerStateChanged.emit();
    EXPECT_TRUE(mks->IsAttached());
    ASSERT_TRUE(RunUntil([&] { return mks->IsPresent(); }));
    EXPECT_TRUE(mks->CanGrab());
    EXPECT_GE(presence, 1);

    auto fail = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    bool grabbed = false;
    mks->SetGrabState(cui::MKS::grabbedMotion, fail, [&] { grabbed = true; });
    ASSERT_TRUE(RunUntil([&] { return grabbed; }));
    EXPECT_EQ(cui::MKS::grabbedMotion, mks->GetGrabState());
    EXPECT_TRUE(Logged("grab state grabbedMotion"));

    bool sent = false;
    mks->SendKey(7 | (224u << 16), true, fail, [&] { sent = true; });
    ASSERT_TRUE(RunUntil([&] { return sent; }));
    EXPECT_TRUE(Logged("console command kblrSendKey: done"));
}

}  // namespace
