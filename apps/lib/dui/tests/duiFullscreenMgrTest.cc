// The full-screen manager's face: the host topology from the recorder's screens and the
// Cocoa rectangles of monitor lists.
#include <signal.h>

#include <vector>

#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "cuiVMGuest.h"
#include "duiFullscreenMgr.h"
#include "duiVM.h"
#include "logCapture.h"
#include "vmHome.h"

// Runs the full-screen manager over screen lists set on a recorder and checks both directions of
// its geometry: screens become monitor rectangles with a top-left origin, and lists of monitor
// indices become Cocoa boxes whose y grows upwards. Each test sets the screens before it makes the
// manager, because the monitors are expected right after init. After a later change the test
// updates the topology or starts full screen again. The last test powers a guest on, since
// spanning depends on what the VM reports about itself. The fixture holds one manager and one VM
// face per test and takes both down.
static bool operator==(const Rect &a, const Rect &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

using Rects = std::vector<cui::Rect>;

const NSRect kMain = NSMakeRect(0, 0, 1440, 900);
// In Cocoa coordinates this screen reaches from y -124 to -124 + 1024 = 900, so its top edge is
// level with the main screen's, and it hangs 124 lower.
const NSRect kRightLow = NSMakeRect(1440, -124, 1280, 1024);

class DuiFullscreenMgrTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        mgr.reset();
        recorder.setScreens({});
        // The model is reached through the face, so it is deleted first, while the face still
        // holds its reference.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    DUIFullscreenMgr *Make()
    {
        mgr = NSHolder<DUIFullscreenMgr>::Adopt((new DUIFullscreenMgr)->init());
        return mgr.get();
    }
    DUIVM *VM()
    {
        // Made on first use and then kept. The spanning test sets vm from its own bundle instead,
        // and TearDown handles both cases.
        if (vm == nullptr) {
            Bundle b = MakeBundle("vm1");
            Manage(b, {});
            vm = Face(b);
        }
        return vm;
    }

    AppKitRecorder recorder;
    NSHolder<DUIFullscreenMgr> mgr;
    DUIVM *vm = nullptr;
};

TEST_F(DuiFullscreenMgrTest, OneScreenIsOneMonitorThatAVMFillsAlone)
{
    recorder.setScreens({{kMain, 1}});
    DUIFullscreenMgr *fs = Make();
    EXPECT_EQ((Rects{{0, 0, 1440, 900}}), fs->adaptedFullscreenMgr()->GetMonitors());
    EXPECT_EQ(NSMakeRect(0, 0, 1440, 900), fs->gotoAllMonitorsForVM(VM()));
    EXPECT_FALSE(fs->spansMultipleMonitors());
}

TEST_F(DuiFullscreenMgrTest, ScreensBecomeMonitorsFromTheTopLeftAndListsBecomeCocoaRects)
{
    recorder.setScreens({{kMain, 1}, {kRightLow, 2}});
    DUIFullscreenMgr *fs = Make();
    // Rectangles are left, top, right, bottom. The second screen starts at 1440 and is 1280 wide,
    // so its right edge is 2720.
    EXPECT_EQ((Rects{{0, 0, 1440, 900}, {1440, 0, 2720, 1024}}),
              fs->adaptedFullscreenMgr()->GetMonitors());
    // For {0, 1} the box runs from x 0 to 2720 and from the lower bottom, -124, up to 900, a
    // height of 1024.
    const struct {
        cui::FullscreenMgr::Topology monitors;
        NSRect box;
    } cases[] = {
        {{0, 1}, NSMakeRect(0, -124, 2720, 1024)},
        {{1}, NSMakeRect(1440, -124, 1280, 1024)},
        {{0}, NSMakeRect(0, 0, 1440, 900)},
        {{}, NSMakeRect(0, 900, 0, 0)},  // size 0 at the screens' origin
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.box, fs->boundingBoxForTopology(c.monitors)) << c.monitors.size();
    }

    // Frames off the integer grid are truncated; the screen given does not matter.
    recorder.setScreens({{NSMakeRect(-800.75, 0, 800.75, 600.5), 3}, {kMain, 1}});
    fs->updateHostTopologyWithPrimaryScreen(nullptr);
    // Positions are shifted before they are truncated: 900 - 600.5 = 299.5 gives top 299, and the
    // height cut to 600 gives bottom 899. The main screen lies 800.75 from the left edge, so it
    // starts at 800 and ends at 2240.
    EXPECT_EQ((Rects{{0, 299, 800, 899}, {800, 0, 2240, 900}}),
              fs->adaptedFullscreenMgr()->GetMonitors());
}

TEST_F(DuiFullscreenMgrTest, LeavingResetsSpanningAndAScreenNoLongerListedStartsNothing)
{
    recorder.setScreens({{kMain, 1}, {kRightLow, 2}});
    DUIFullscreenMgr *fs = Make();
    fs->startFullscreenWithPrimaryScreen(NSScreen::screens()[1]);
    EXPECT_TRUE(fs->adaptedFullscreenMgr()->IsActive());
    fs->leaveFullscreen();
    EXPECT_FALSE(fs->adaptedFullscreenMgr()->IsActive());
    EXPECT_FALSE(fs->spansMultipleMonitors());

    // The holder keeps the screen object alive after the recorder's list drops it.
    NSHolder<NSScreen> gone(NSScreen::screens()[1]);
    recorder.setScreens({{kMain, 1}});
    ombrix::test::LogCapture log;
    fs->startFullscreenWithPrimaryScreen(gone.get());
    EXPECT_FALSE(fs->adaptedFullscreenMgr()->IsActive());
    EXPECT_NE(std::string::npos, log.text().find("no longer listed")) << log.text();
}

// A running guest whose tools can set its monitors gets both screens in full screen.
TEST_F(DuiFullscreenMgrTest, AVMThatGetsBothMonitorsSpansThemUntilFullScreenEnds)
{
    // Under the default action a write to a closed pipe or socket would end the test process.
    // Ignored, such a write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    recorder.setScreens({{kMain, 1}, {kRightLow, 2}});
    Bundle b = MakeBundle("vm2", "virtualHW.version = \"7\"\nguestOS = \"winxppro\"\n");
    Manage(b, {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
               "ombrix.test.guestState2=guest/caps/displayTopologySet=1",
               "ombrix.test.guestState3=rux/guestTools/versionStatus=ok",
               "ombrix.test.virtualScreen=1024x768"});
    const std::string cmd = Command(b.vmRoot, "powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    vm = Face(b);
    cui::VM *model = vm->adaptedVM();
    // The end of powerOn does not mean that the model has the guest's state yet. GetGuest() can
    // still be null, so it is tested first in each pass.
    ASSERT_TRUE(RunUntil([&] {
        return model->GetGuest() != nullptr && model->GetGuest()->GetCanSetDisplayTopology() &&
               model->GetGuest()->GetToolsVersionStatus() == cui::VMGuest::TOOLS_VERSION_OK;
    }));
    DUIFullscreenMgr *fs = Make();
    fs->startFullscreenWithPrimaryScreen(NSScreen::screens()[0]);
    EXPECT_EQ(NSMakeRect(0, -124, 2720, 1024), fs->gotoAllMonitorsForVM(vm));
    EXPECT_TRUE(fs->spansMultipleMonitors());
    fs->leaveFullscreen();
    EXPECT_FALSE(fs->spansMultipleMonitors());
}

}  // namespace
