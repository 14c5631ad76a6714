// The close path in the application process: a VM document opened through the application
// controller's VM manager, closed at quit by the close-all, whose second pass hands the VM
// back to that manager and ends when the VM is destroyed.
// Each case starts from a fresh process: a process launches its application once.
#include <gtest/gtest.h>

#include <string>

#include "appHarness.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"

using ombrix::test::AppHarness;
using ombrix::test::AppNotificationReporter;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// Reports "destroyed" when the VM it watches is.
class DestroyedWatch : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentCloseAppTestDestroyedWatch", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void observeValueForKeyPath(const std::string &keyPath, id) override { AppReport(keyPath); }
};

TEST(DuiDocumentCloseAppTest, TheCloseAllAtQuitClosesTheVMThroughTheApplicationsVMManager)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        const std::string bundle = app.writeHome("Virtual Machines/vm1.ombrixvm/vm1.rux",
                                                 "config.version = \"8\"\ndisplayName = \"vm1\"\n");
        const std::string url = bundle.substr(0, bundle.rfind('/'));
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
            NSError *error = nullptr;
            auto *document = dynamic_cast<DUIDocument *>(controller->openDocumentWithContentsOfURL(
                NSString::stringWithUTF8String(url.c_str()), false, false, &error));
            if (document == nullptr || !RunLoopUntil([&] { return document->vm() != nullptr; })) {
                AppReport("not opened");
                return;
            }
            DestroyedWatch watch;
            document->vm()->addObserver(&watch, "destroyed");
            AppNotificationReporter recorder;
            recorder.listen(DUIDocumentWillCloseVMNotification);
            controller->closeAllDocuments();  // returns once both passes have reported
            AppReport(controller->documents().empty() ? "no document left" : "document left");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "delegate willFinishLaunching", "delegate didFinishLaunching quiet=NO",
                      std::string("posted ") + DUIDocumentWillCloseVMNotification, "destroyed",
                      "no document left"}),
                  run.events)
            << Dump(run);
        // Closed by the manager, not by the fallback of a tear-down without one.
        EXPECT_EQ(std::string::npos, run.standardError.find("Closing VM failed")) << Dump(run);
        EXPECT_EQ(std::string::npos, run.log.find("Closing VM failed"));
    });
}

}  // namespace
