// The Seamwork view mode through the document's view-mode changes, with the VM process
// stand-in's guest: offered only while the guest can run Seamwork and be fitted to the host;
// entering it lets the Seamwork controller decide on the console before the VM's Seamwork
// manager is turned on; leaving it turns the manager off.
#include <string>
#include <vector>

#include "../model/tests/duiSeamworkTestMgr.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "cuiVMGuest.h"
#include "duiMKS.h"
#include "duiVMFitGuestMgr.h"

namespace {

using Switches = std::vector<std::string>;

const char kResolution[] = "guest/caps/resolutionSet=1";
const char kTopology[] = "guest/caps/displayTopologySet=1";
const char kSeamwork[] = "guest/caps/seamworkFeatures/seamwork=1";
const char kFocus[] = "guest/caps/ghiFeatures/setFocusedWindow=1";
// Step 1 of the guest: it holds its display in full screen, so it cannot be fitted.
const char kHoldFullScreen[] = "ombrix.test.guestStep1=1:mks/guestHints/fullscreen=1";

Switches GuestState(const std::vector<const char *> &nodes)
{
    Switches switches;
    for (const char *node : nodes) {
        switches.push_back("ombrix.test.guestState" + std::to_string(switches.size() + 1) + "=" +
                           node);
    }
    return switches;
}

// A guest that runs Seamwork and, after its step 1, holds its display in full screen.
Switches HoldingGuest()
{
    Switches switches = GuestState({kResolution, kTopology, kSeamwork, kFocus});
    switches.push_back(kHoldFullScreen);
    return switches;
}

class DuiViewModeSeamworkTest : public ombrix::test::DuiSeamworkDocumentTest {
protected:
    void SetUp() override
    {
        DuiSeamworkDocumentTest::SetUp();
        recorder.setScreens({NSScreenDescription{NSMakeRect(0, 0, 1280, 800), 1}});
    }
    // Waits until the model has heard the guest's capabilities and, with held, the guest
    // holding its display.
    bool Heard(bool resolution, bool seamwork, bool held)
    {
        return RunUntil([&] {
            cui::VMGuest *guest = vm->adaptedVM()->GetGuest();
            DUIMKS *mks = vm->mks();
            return guest->GetCanSetResolution() == resolution &&
                   guest->GetCanSeamwork() == seamwork &&
                   (!held || (mks != nullptr && mks->guestHintFullScreen())) &&
                   vm->fitGuestMgr()->canFitGuest() == (resolution && !held) &&
                   vm->canGuestRunSeamwork() == (resolution && seamwork);
        });
    }
    // Asks for the mode as the actions do and waits for the change to end.
    bool Switch(int mode)
    {
        View()->checkDesiredTopologyAndUpdateViewMode(mode);
        return RunUntil([&] { return View()->viewMode() == mode && !View()->isTransitioning(); });
    }

    AppKitRecorder recorder;
};

// The Seamwork toggle needs a guest that runs Seamwork and whose display can be fitted; the
// other modes are always offered.
TEST_F(DuiViewModeSeamworkTest, SeamworkIsOfferedOnlyToAGuestThatRunsItAndCanBeFitted)
{
    const struct {
        const char *name;
        Switches switches;
        bool resolution;
        bool seamwork;
        bool held;
        bool offered;
    } cases[] = {
        {"noTools", {}, false, false, false, false},
        {"seamworkOnly", GuestState({kSeamwork}), false, true, false, false},
        {"fitOnly", GuestState({kResolution, kTopology}), true, false, false, false},
        {"both", GuestState({kResolution, kTopology, kSeamwork}), true, true, false, true},
        {"bothButHeld", HoldingGuest(), true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(CloseDocument());
        ASSERT_NO_FATAL_FAILURE(MakeDocument(true, c.switches, "", c.name));
        if (c.held) {
            ASSERT_TRUE(
                RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSetFocusedWindow(); }));
            ASSERT_NO_FATAL_FAILURE(GuestStep(1));
        }
        ASSERT_TRUE(Heard(c.resolution, c.seamwork, c.held));
        EXPECT_EQ(c.offered, View()->isSeamworkEnabled());
        EXPECT_EQ(c.offered, View()->isToggleViewModeAllowed(DUIViewModeSeamwork));
        EXPECT_TRUE(View()->isToggleViewModeAllowed(DUIViewModeSingleWindow));
        EXPECT_TRUE(View()->isToggleViewModeAllowed(DUIViewModeFullScreen));
    }
}

// Entering Seamwork turns the manager on; switching back to the single window or on to full
// screen turns it off, and Seamwork stays offered for the way back.
TEST_F(DuiViewModeSeamworkTest, LeavingSeamworkTurnsTheManagerOff)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true, GuestState({kResolution, kTopology, kSeamwork})));
    ASSERT_TRUE(Heard(true, true, false));
    ASSERT_EQ(DUIViewModeSingleWindow, View()->viewMode());
    for (int leaveTo : {DUIViewModeSingleWindow, DUIViewModeFullScreen}) {
        SCOPED_TRACE(leaveTo);
        ASSERT_TRUE(Switch(DUIViewModeSeamwork));
        EXPECT_TRUE(face->isOn());
        ASSERT_FALSE(mgr->switches.empty());
        EXPECT_EQ("on", mgr->switches.back());
        EXPECT_TRUE(View()->isToggleViewModeAllowed(DUIViewModeSeamwork));
        ASSERT_TRUE(Switch(leaveTo));
        EXPECT_FALSE(face->isOn());
        EXPECT_EQ("off", mgr->switches.back());
        EXPECT_FALSE(controller->allowedToShowWindows());
    }
}

// A document opened on a running VM whose last view mode is Seamwork enters it without the
// toggle's check. With a guest that runs Seamwork but holds its display, the Seamwork
// controller turns the mode off and shows the console first; the transition then turns the
// mode on, so the guest's windows come as soon as it lets its display go.
TEST_F(DuiViewModeSeamworkTest, TheConsoleIsDecidedBeforeTheTransitionTurnsTheModeOn)
{
    ASSERT_NO_FATAL_FAILURE(
        Start(false, true, HoldingGuest(), "gui.viewModeAtPowerOn = \"seamwork\"\n"));
    ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSetFocusedWindow(); }));
    ASSERT_NO_FATAL_FAILURE(GuestStep(1));
    ASSERT_TRUE(Heard(true, true, true));
    ASSERT_NO_FATAL_FAILURE(MakeDocumentOfTheVM());
    ASSERT_EQ(DUIViewModeSeamwork, View()->viewMode());
    ASSERT_FALSE(View()->isViewModeInitialized());
    View()->documentWillShowWindows();
    ASSERT_TRUE(
        RunUntil([&] { return View()->isViewModeInitialized() && !View()->isTransitioning(); }));
    EXPECT_EQ(DUIViewModeSeamwork, View()->viewMode());
    EXPECT_EQ((Switches{"off", "on"}), mgr->switches);
    EXPECT_TRUE(face->isOn());
    EXPECT_EQ("shown", delegate->state);
    EXPECT_TRUE(controller->allowedToShowWindows());
}

}  // namespace
