// The console's geometry against the VM process stand-in (peers/rux): the sizes and the
// two-display layout it publishes, a scale it takes and a screenshot of both displays.
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiMksFixture.h"

namespace {

class CuiMksGeometryPeerTest : public CuiMksTest {
protected:
    void PowerOnVM()
    {
        logPath = home.path() + "/vms/vm1/ombrix.log";
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(home.path() + "/vms/vm1/vm1.rux",
                                           {"ombrix.test.consoleGeometry=1"}));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string logPath;
};

TEST_F(CuiMksGeometryPeerTest, ARunningConsoleReportsItsLayoutScalesAndShootsBothDisplays)
{
    ASSERT_NO_FATAL_FAILURE(PowerOnVM());
    Build();
    powerState = 1;
    vm->powerStateChanged.emit();
    ASSERT_TRUE(RunUntil([&] { return mks->IsPresent(); }));

    uint32 w = 0, h = 0, n = 0;
    mks->GetWindowSize(&w, &h);
    EXPECT_EQ(1024u, w);
    EXPECT_EQ(768u, h);
    mks->GetGuestTopologyLimits(&w, &h, &n);
    EXPECT_EQ(2u, n);
    std::vector<Rect> topology;
    ASSERT_TRUE(mks->GetGuestTopology(&topology));
    ASSERT_EQ(2u, topology.size());
    EXPECT_EQ(1024, topology[1].left);
    EXPECT_EQ(1824, topology[1].right);
    EXPECT_EQ("", mks->GetVNCLastError());

    auto fail = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    bool scaled = false;
    mks->SetScale(1.5, fail, [&] { scaled = true; });
    ASSERT_TRUE(RunUntil([&] { return scaled; }));
    EXPECT_TRUE(Logged("mks setScale scaleFactor 1.5"));
    Rect clip = mks->GetViewClip();
    EXPECT_EQ(0, clip.right);

    std::vector<cui::Screenshot> shots;
    bool shot = false;
    vm->SetMKS(mks.get());
    vm->GetScreenshot(fail, [&](const std::vector<cui::Screenshot> &s) {
        shots = s;
        shot = true;
    });
    ASSERT_TRUE(RunUntil([&] { return shot; }));
    ASSERT_EQ(2u, shots.size());
    EXPECT_TRUE(shots[0].isPrimary);
    EXPECT_EQ(std::vector<uint8>({'S', 'H', '0'}), shots[0].data);
    EXPECT_EQ(1, shots[1].displayID);
    EXPECT_EQ(1024, shots[1].positionX);
    EXPECT_EQ(std::vector<uint8>({'S', 'H', '1'}), shots[1].data);
}

}  // namespace
