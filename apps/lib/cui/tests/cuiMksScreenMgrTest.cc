// The guest screens against the VM process stand-in, which publishes them from its switches;
// the test changes them as the VM process would, through the VM's tree.
#include <climits>

#include "cuiMksScreenMgrDUDO.h"
#include "cuiRunningVMFixture.h"
#include "logCapture.h"

namespace {

struct Counter {
    int n = 0;
    sigc::slot<void> slot()
    {
        return [this] { n++; };
    }
};

class CuiMksScreenMgrTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        mgr.reset();
        CuiRunningVMTest::TearDown();
    }
    void Run(const std::vector<std::string> &switches)
    {
        ManageVM(switches);
        PowerOn();
        mgr = std::make_unique<cui::MKSScreenMgrDUDO>(root, vmRoot.c_str());
        mgr->screensChanged.connect(screens.slot());
        mgr->rootedScreensChanged.connect(rooted.slot());
        mgr->virtualBoundsChanged.connect(bounds.slot());
    }
    std::string Screen(int id) { return vmRoot + "mks/screen/#" + std::to_string(id) + "/"; }
    void SetNode(const std::string &path, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
    }
    static std::vector<int> Ids(const cui::MKSScreenMap &map)
    {
        std::vector<int> ids;
        for (const auto &[id, screen] : map) {
            ids.push_back(id);
        }
        return ids;
    }
    std::string BoundsText()
    {
        cui::Rect r = mgr->GetVirtualBounds();
        return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
               std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
    }

    std::unique_ptr<cui::MKSScreenMgrDUDO> mgr;
    Counter screens, rooted, bounds;
};

TEST_F(CuiMksScreenMgrTest, TwoRootedScreensMakeOneBoundingScreen)
{
    Run({"ombrix.test.screen0=0:0:1024:768:primary", "ombrix.test.screen1=1024:0:800:600"});
    EXPECT_EQ((std::vector<int>{0, 1}), Ids(mgr->GetScreens()));
    EXPECT_EQ((std::vector<int>{0, 1}), Ids(mgr->GetRootedScreens()));
    EXPECT_EQ("{0, 0, 1824, 768}", BoundsText());
    auto box = mgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId);
    int32 w, h, x, y;
    box->GetSize(w, h);
    box->GetRoot(x, y);
    EXPECT_EQ(std::make_pair(1824, 768), std::make_pair(w, h));
    EXPECT_EQ(std::make_pair(0, 0), std::make_pair(x, y));
    EXPECT_TRUE(mgr->GetScreen(0)->IsPrimary());
    EXPECT_FALSE(mgr->GetScreen(1)->IsPrimary());
}

}  // namespace
