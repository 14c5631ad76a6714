// A run request in Seamwork mode for an application without a proxy bundle of its own: with the
// VM's tools running it is done within the call; it stands for the VM's default application,
// so the Seamwork manager makes its hidden key window (while no Seamwork window holds the
// keyboard) and the default application gains a use; the guest opens the application, which
// becomes frequently used.
#include <string>
#include <vector>

#include "../model/tests/duiSeamworkTestMgr.h"
#include "cuiGuestAppMgr.h"
#include "duiDockerHiddenWindowProxy.h"
#include "duiDocumentController.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiRunGuestApp.h"
#include "foundationText.h"
#include "vmipcPrefs.h"

namespace {

// An application the guest offers for publishing, so that it may become frequently used.
const char kApp[] = "/menu/Editor";

struct FocusCase {
    const char *name;
    bool on;
    bool keyWindow;  // a Seamwork window holds the keyboard
    bool hidden;
};

const FocusCase kFocusCases[] = {
    {"ModeOnNoKeyWindow", true, false, true},
    {"ModeOff", false, false, false},
    {"ModeOnASeamworkWindowIsKey", true, true, false},
};

class DuiRunGuestAppSeamworkTest : public ombrix::test::DuiSeamworkDocumentTest,
                                   public ::testing::WithParamInterface<FocusCase> {
protected:
    // A powered-on VM whose tools run and whose guest runs Seamwork, in a document the
    // document controller knows by the bundle's folder.
    void StartWithTools()
    {
        ASSERT_NO_FATAL_FAILURE(
            MakeDocument(true, {"ombrix.test.guestState1=rux/guestTools/runningStatus=running",
                                "ombrix.test.guestState2=rux/guestTools/toolsAppsRunning/daemon=1",
                                "ombrix.test.guestState3=guest/caps/resolutionSet=1",
                                "ombrix.test.guestState4=guest/caps/seamworkFeatures/seamwork=1",
                                "ombrix.test.ghiMenu1=VMGuestAllHandlers:Editor"}));
        const std::string folder = bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/'));
        document->setFileURL(ns::String(folder));
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        ASSERT_TRUE(
            RunUntil([&] { return vm->isToolsDaemonRunning() && vm->toolsRunningStatus() == 0; }));
        ASSERT_EQ(static_cast<cui::SeamworkMgr *>(mgr), vm->adaptedVM()->GetSeamworkMgr());
        bool listed = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
            cui::GuestAppMgr::appsToPublish,
            [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { listed = true; });
        ASSERT_TRUE(RunUntil([&] { return listed; }));
    }
    void SetUp() override
    {
        DuiSeamworkDocumentTest::SetUp();
        VMPrefsSetObjectForKey("frequentlyUsedApps", nullptr);
    }
    void TearDown() override
    {
        VMPrefsSetObjectForKey("frequentlyUsedApps", nullptr);
        DuiSeamworkDocumentTest::TearDown();
    }
    dui::GuestApp *DefaultApp()
    {
        return static_cast<dui::GuestApp *>(
            vm->adaptedVM()->GetGuestAppMgr()->GetDefaultGuestApp());
    }
    void Run()
    {
        DUIRunGuestApp::runGuestApp(ns::String(kApp), nullptr, nullptr, nullptr, vm->filename(),
                                    false, vm->vmUUID());
    }
    std::vector<std::string> Frequent()
    {
        std::vector<std::string> uris;
        NSArray *stored = vm->guestAppMgr()->guestAppList()->frequentlyUsedApps();
        for (CFIndex i = 0, n = stored != nullptr ? stored->count() : 0; i < n; i++) {
            uris.push_back(ns::Text(dynamic_cast<NSString *>(stored->objectAtIndex(i))));
        }
        return uris;
    }
};

TEST_P(DuiRunGuestAppSeamworkTest, ARunWithoutABundleTakesTheKeyboardOnlyWhileNothingHoldsIt)
{
    const FocusCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithTools());
    ASSERT_NE(nullptr, DefaultApp());
    mgr->SetOnFlag(c.on);
    if (c.keyWindow) {
        mgr->AddWindow(7)->OnDockerDidBecomeKey();
        ASSERT_TRUE(mgr->HasKeyboardFocus());
    }
    ASSERT_EQ(nullptr, mgr->GetHiddenWindow());
    const uint32 uses = DefaultApp()->GetUseCount();

    Run();
    // Done within the call: nothing waited for the run loop.
    EXPECT_EQ(c.hidden, mgr->GetHiddenWindow() != nullptr);
    EXPECT_EQ(uses + (c.hidden ? 1 : 0), DefaultApp()->GetUseCount());
    const std::vector<std::string> frequent = Frequent();
    ASSERT_FALSE(frequent.empty());
    EXPECT_EQ(kApp, frequent.front());

    const std::vector<std::string> sent = LogLines("ghi openGuestFile", 1);
    EXPECT_EQ(std::vector<std::string>{std::string("ghi openGuestFile fileName=") + kApp}, sent);
    mgr->SetOnFlag(false);
}

INSTANTIATE_TEST_SUITE_P(Focus, DuiRunGuestAppSeamworkTest, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
