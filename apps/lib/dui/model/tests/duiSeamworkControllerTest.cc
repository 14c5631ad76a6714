// The Seamwork view mode of a document: what the controller its view controller made asks of
// the VM's Seamwork manager, the Seamwork console window and the guest's display as the VM's
// power, the guest's tools, the view mode and the host's screens change.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "duiDocumentTopology.h"
#include "duiMKS.h"
#include "duiSeamworkTestMgr.h"
#include "duiVMFitGuestMgr.h"
#include "foundationNotificationCenter.h"
#include "vmLayout.h"
#include "vmScreenAdditions.h"

namespace {

using Switches = std::vector<std::string>;

constexpr int kOn = 1;
constexpr int kSuspended = 3;

// A guest whose tools can do Seamwork and set its display and topology.
const char kSeamworkCap[] = "guest/caps/seamworkFeatures/seamwork=1";
const std::vector<std::string> kCapable = {
    "ombrix.test.guestState1=guest/caps/resolutionSet=1",
    "ombrix.test.guestState2=guest/caps/displayTopologySet=1",
    std::string("ombrix.test.guestState3=") + kSeamworkCap};

class DuiSeamworkControllerTest : public ombrix::test::DuiSeamworkDocumentTest {
protected:
    // Turns the loop for a while, so that late notices of the VM arrive.
    void Linger(std::chrono::milliseconds span = std::chrono::milliseconds(300))
    {
        const auto until = std::chrono::steady_clock::now() + span;
        RunUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
    void OpenConsole()
    {
        NSSendIfAnswered(delegate->Make(), "showWindow:", {NSArgument::Object(nullptr)});
        ASSERT_EQ("shown", delegate->state);
    }
};

// Entering the view mode with the VM off switches nothing and closes an open console.
TEST_F(DuiSeamworkControllerTest, TheViewModeWithTheVMOffSwitchesNothing)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(false));
    ASSERT_NO_FATAL_FAILURE(OpenConsole());
    controller->showWindows();
    EXPECT_TRUE(controller->allowedToShowWindows());
    EXPECT_TRUE(mgr->switches.empty());
    EXPECT_EQ("closed", delegate->state);
}

// Running without the guest's tools: the mode goes off and the console shows; leaving the
// view mode closes the console and switches nothing more.
TEST_F(DuiSeamworkControllerTest, WithoutToolsTheModeGoesOff)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true));
    ASSERT_FALSE(controller->canDoSeamwork());
    controller->showWindows();
    EXPECT_EQ((Switches{"off"}), mgr->switches);
    EXPECT_EQ("shown", delegate->state);
    controller->closeWindows();
    EXPECT_EQ((Switches{"off"}), mgr->switches);
    EXPECT_EQ("closed", delegate->state);
}

// In Seamwork view mode with the console up, the guest's tools come to run Seamwork: the
// guest is fitted to the mode's host topology, the mode goes on, the console closes and the
// manager gets the box of the guest's topology at once. Leaving the view mode leaves the
// mode to the view change.
TEST_F(DuiSeamworkControllerTest, TheToolsComingUpFitTheGuestAndTurnTheModeOn)
{
    AppKitRecorder recorder;
    recorder.setScreens({NSScreenDescription{NSMakeRect(0, 0, 1280, 800), 1}});
    std::vector<std::string> switches = {kCapable[0], kCapable[1]};
    switches.push_back("ombrix.test.guestState3=guest/caps/ghiFeatures/setFocusedWindow=1");
    switches.push_back(std::string("ombrix.test.guestStep1=1:") + kSeamworkCap);
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true, switches));
    ASSERT_TRUE(RunUntil([&] {
        return vm->fitGuestMgr()->canFitGuest() && vm->mks() != nullptr &&
               vm->adaptedVM()->GetGuest()->GetCanSetFocusedWindow();
    }));
    ASSERT_FALSE(controller->canDoSeamwork());
    const std::vector<NSRect> wanted =
        document->documentTopology()->desiredTopologyForViewMode(DUIViewModeSeamwork, false);
    ASSERT_FALSE(wanted.empty());
    ASSERT_FALSE(VMTopologiesAreEqual(wanted, vm->mks()->guestTopology()));
    View()->setViewMode(DUIViewModeSeamwork);
    controller->showWindows();
    ASSERT_EQ((Switches{"off"}), mgr->switches);
    ASSERT_EQ("shown", delegate->state);

    face->setBoundingBox(NSRect{});
    ASSERT_NO_FATAL_FAILURE(GuestStep(1));
    ASSERT_TRUE(RunUntil([&] { return controller->canDoSeamwork(); }));
    // Before the fitted topology comes back.
    EXPECT_FALSE(NSIsEmptyRect(face->boundingBox()));
    EXPECT_EQ((Switches{"off", "on"}), mgr->switches);
    EXPECT_EQ("closed", delegate->state);
    ASSERT_TRUE(RunUntil([&] { return VMTopologiesAreEqual(wanted, vm->mks()->guestTopology()); }));
    EXPECT_EQ(1u, LoggedStarting(bundle, "fit request "));

    controller->closeWindows();
    EXPECT_EQ((Switches{"off", "on"}), mgr->switches);
    EXPECT_TRUE(face->isOn());
}

// A resume from suspend, the guest's tools not back yet: a guest that was capable before
// keeps the mode as it is and shows no console; one that was not gets the mode off and the
// console.
class DuiSeamworkResumeTest : public DuiSeamworkControllerTest {
protected:
    void Resume(bool wasCapable)
    {
        const std::string flag = wasCapable ? "TRUE" : "FALSE";
        ASSERT_NO_FATAL_FAILURE(
            Start(false, false, {}, "seamwork.wasCapable = \"" + flag + "\"\n", "resume" + flag));
        ASSERT_NO_FATAL_FAILURE(Suspend());
        ASSERT_NO_FATAL_FAILURE(MakeDocumentOfTheVM());
        controller->showWindows();
        EXPECT_TRUE(mgr->switches.empty());
        vm->setPowerState(kOn, false);
        ASSERT_TRUE(Reaches(kOn));
        Linger();
        EXPECT_EQ(wasCapable, vm->wasGuestSeamworkCapable());
        EXPECT_FALSE(controller->canDoSeamwork());
    }
};

TEST_F(DuiSeamworkResumeTest, AGuestThatWasNotCapableGetsTheModeOffAndTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(Resume(false));
    ASSERT_FALSE(mgr->switches.empty());
    EXPECT_EQ(mgr->switches.end(), std::find(mgr->switches.begin(), mgr->switches.end(), "on"));
    EXPECT_EQ("shown", delegate->state);
}

TEST_F(DuiSeamworkResumeTest, AGuestThatWasCapableKeepsTheModeAndShowsNoConsole)
{
    ASSERT_NO_FATAL_FAILURE(Resume(true));
    EXPECT_TRUE(mgr->switches.empty());
    EXPECT_EQ("none", delegate->state);
}

// While the power state moves (a suspend the VM process holds) nothing is switched and the
// console closes; it stays closed once the VM is suspended.
TEST_F(DuiSeamworkControllerTest, AMovingPowerStateClosesTheConsoleAndSwitchesNothing)
{
    const struct {
        const char *name;
        std::vector<std::string> switches;
        Switches before;
    } cases[] = {
        {"capable", kCapable, {"on"}},
        {"noTools", {}, {"off"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> switches = c.switches;
        switches.push_back("ombrix.test.slowSuspendMs=2000");
        ASSERT_NO_FATAL_FAILURE(CloseDocument());
        ASSERT_NO_FATAL_FAILURE(Start(false, true, switches, "", c.name));
        ASSERT_NO_FATAL_FAILURE(MakeDocumentOfTheVM());
        ASSERT_TRUE(RunUntil([&] { return controller->canDoSeamwork() == !c.switches.empty(); }));
        controller->showWindows();
        ASSERT_EQ(c.before, mgr->switches);
        if (delegate->state != "shown") {
            ASSERT_NO_FATAL_FAILURE(OpenConsole());
        }
        vm->setPowerState(kSuspended, false);
        ASSERT_TRUE(RunUntil([&] { return vm->isPowerStateTransitioning(); }));
        EXPECT_EQ(kOn, vm->powerState());
        EXPECT_EQ(c.before, mgr->switches);
        EXPECT_EQ("closed", delegate->state);
        ASSERT_TRUE(Reaches(kSuspended));
        EXPECT_EQ(c.before, mgr->switches);
        EXPECT_EQ("closed", delegate->state);
    }
}

// A change of the screen parameters fits the guest only in the Seamwork view mode, and then
// to the host topology of that mode.
TEST_F(DuiSeamworkControllerTest, ScreenChangesFitTheGuestOnlyInSeamworkViewMode)
{
    AppKitRecorder recorder;
    recorder.setScreens({NSScreenDescription{NSMakeRect(0, 0, 1280, 800), 1}});
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true, kCapable));
    ASSERT_TRUE(RunUntil([&] { return controller->canDoSeamwork() && vm->mks() != nullptr; }));
    const std::vector<NSRect> wanted =
        document->documentTopology()->desiredTopologyForViewMode(DUIViewModeSeamwork, false);
    ASSERT_FALSE(wanted.empty());
    ASSERT_FALSE(VMTopologiesAreEqual(wanted, vm->mks()->guestTopology()));
    DUIVMFitGuestMgr *fit = vm->fitGuestMgr();
    for (int mode :
         {DUIViewModeSingleWindow, DUIViewModeFullScreen, DUIViewModeNone, DUIViewModeSeamwork}) {
        SCOPED_TRACE(mode);
        View()->setViewMode(mode);
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSApplicationDidChangeScreenParametersNotification, nullptr);
        // A request goes to the guest at once, unless one is in flight.
        ASSERT_EQ(mode == DUIViewModeSeamwork, fit->pendingFitGuestOperation() != nullptr);
    }
    EXPECT_TRUE(VMTopologiesAreEqual(wanted, fit->pendingFitGuestOperation()->topology()));
    ASSERT_TRUE(RunUntil([&] { return VMTopologiesAreEqual(wanted, vm->mks()->guestTopology()); }));
    EXPECT_EQ(1u, LoggedStarting(bundle, "fit request "));
}

// A change of the Dock or of the screens' visible frames gives the manager a new box, and
// with the mode on the guest new work areas.
TEST_F(DuiSeamworkControllerTest, ADockChangeSendsNewWorkAreas)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true));
    ASSERT_TRUE(RunUntil([&] { return vm->mks() != nullptr; }));
    mgr->SetOnFlag(true);
    face->setBoundingBox(NSRect{});
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSScreenVMAdditions::visibleFrameChangedNotificationName(), nullptr);
    EXPECT_FALSE(NSIsEmptyRect(face->boundingBox()));
    EXPECT_FALSE(Sent("setDesktopWorkAreas", 1).empty());
    mgr->SetOnFlag(false);
}

// The view controller drops its controller with the document.
TEST_F(DuiSeamworkControllerTest, TheControllerEndsWithTheDocument)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(false));
    NSRetain(controller);
    document->viewController()->setDocument(nullptr);
    EXPECT_EQ(nullptr, document->viewController()->seamworkController());
    EXPECT_EQ(nullptr, controller->document());
    EXPECT_FALSE(controller->allowedToShowWindows());
    NSRelease(controller);
    controller = nullptr;
}

}  // namespace
