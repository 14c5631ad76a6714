// The Seamwork view mode of a document: what the controller its view controller made asks of
// the VM's Seamwork manager as the VM's power and the view mode change.
#include <string>
#include <vector>

#include "duiDocument.h"
#include "duiSeamworkController.h"
#include "duiSeamworkTestMgr.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "vmScreenAdditions.h"

namespace {

class DuiSeamworkControllerTest : public ombrix::test::DuiSeamworkTest {
protected:
    void TearDown() override
    {
        if (document != nullptr) {
            document->setViewController(nullptr);
            document->setVm(nullptr);
            document->actualClose();
            document = nullptr;
        }
        DuiSeamworkTest::TearDown();
    }
    // The VM in a document whose view controller made its Seamwork controller; the manager
    // only records on and off.
    void MakeDocument(bool powerOn, const std::vector<std::string> &switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(Start(false, powerOn, switches));
        mgr->recordSwitches = true;
        document = new DUIDocument;
        document->setVm(vm);
        auto *view = (new DUIViewController)->initWithDocument(document);
        document->setViewController(view);
        view->release();
        controller = view->seamworkController();
        ASSERT_NE(nullptr, controller);
        ASSERT_EQ(document, controller->document());
    }

    DUIDocument *document = nullptr;
    DUISeamworkController *controller = nullptr;
};

// Entering the view mode with the VM off switches nothing.
TEST_F(DuiSeamworkControllerTest, TheViewModeWithTheVMOffSwitchesNothing)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(false));
    controller->showWindows();
    EXPECT_TRUE(controller->allowedToShowWindows());
    EXPECT_TRUE(mgr->switches.empty());
}

// Running without the guest's tools: the mode goes off (the console would show); leaving
// the view mode switches nothing more.
TEST_F(DuiSeamworkControllerTest, WithoutToolsTheModeGoesOff)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(true));
    ASSERT_FALSE(controller->canDoSeamwork());
    controller->showWindows();
    EXPECT_EQ((std::vector<std::string>{"off"}), mgr->switches);
    controller->closeWindows();
    EXPECT_EQ((std::vector<std::string>{"off"}), mgr->switches);
}

// A guest that can do Seamwork and fit the host: the mode goes on and the box is set.
TEST_F(DuiSeamworkControllerTest, ACapableGuestTurnsTheModeOn)
{
    ASSERT_NO_FATAL_FAILURE(
        MakeDocument(true, {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
                            "ombrix.test.guestState2=guest/caps/displayTopologySet=1",
                            "ombrix.test.guestState3=guest/caps/seamworkFeatures/seamwork=1"}));
    ASSERT_TRUE(RunUntil([&] { return controller->canDoSeamwork() && vm->mks() != nullptr; }));
    face->setBoundingBox(NSRect{});
    controller->showWindows();
    EXPECT_EQ((std::vector<std::string>{"on"}), mgr->switches);
    // Leaving the view mode closes the console but leaves the mode to the view change.
    controller->closeWindows();
    EXPECT_EQ((std::vector<std::string>{"on"}), mgr->switches);
    controller->observeValueForKeyPath("vm.mks.guestTopology", nullptr);
    EXPECT_FALSE(NSIsEmptyRect(face->boundingBox()));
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
