// The document's console focus with the VM process stand-in, which logs each value the
// interface writes to "focusState/": a key window of the document whose controller connects
// USB when key focuses, any other key window or view mode does not, and a login switch or a
// new console sends the value again.
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiDocument.h"
#include "duiDocumentFocusState.h"
#include "duiDocumentWindowController.h"
#include "duiMKS.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "testSupport.h"
#include "vmHome.h"

namespace {

constexpr int kOn = 1;
constexpr int kOff = 2;

class KeyWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentFocusStateTestWindow",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiFocusTestWindow"; }
};

// A window of the document whose controller is no document window controller: it cannot
// tell whether it connects USB.
class PlainWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentFocusStateTestPlain",
                                      &NSWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

class DuiDocumentFocusStateTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        if (document != nullptr) {
            document->setViewController(nullptr);
            document->setVm(nullptr);
            document->actualClose();
        }
        if (vm != nullptr) {
            vm->setPowerState(kOff, false);
            RunUntil([&] { return vm->powerState() == kOff; });
            RunUntil([&] { return ProcessGone(bundle); });
            if (vm->adaptedVM() != nullptr) {
                delete vm->adaptedVM();
            }
            NSRelease(vm);
        }
        VMHomeTest::TearDown();
    }
    void Open()
    {
        bundle = MakeBundle("vm1");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, {}));
        vm = Face(bundle);
        vm->setPowerState(kOn, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOn && vm->mks() != nullptr; }));
        document = new DUIDocument;
        document->setVm(vm);
        auto *view = (new DUIViewController)->initWithDocument(document);
        document->setViewController(view);
        view->release();
    }
    // The values the stand-in heard, in order.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> values;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.compare(0, 12, "focus state ") == 0) {
                values.push_back(line.substr(12));
            }
        }
        return values;
    }
    // Waits for the stand-in to have heard the value last.
    bool HeardLast(const std::string &value)
    {
        return RunUntil([&] {
            std::vector<std::string> values = Heard();
            return !values.empty() && values.back() == value;
        });
    }
    void TellFocusChanged()
    {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIDocumentWindowFocusChangedNotification, document);
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;
};

}  // namespace

TEST_F(DuiDocumentFocusStateTest, OnlyTheDocumentsUSBConnectingKeyWindowFocusesOutsideSeamwork)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    auto *window = DUIDocumentWindowController::instanceForDocument<KeyWindowController>(document);
    window->setShouldAutoConnectUSBWhenKey(true);
    window->window()->makeKeyAndOrderFront(nullptr);
    TellFocusChanged();
    EXPECT_TRUE(HeardLast("1"));

    const struct {
        const char *name;
        bool autoConnect;
        int viewMode;
        const char *heard;
    } cases[] = {
        {"no USB connection when key", false, DUIViewModeSingleWindow, "0"},
        {"full screen", true, DUIViewModeFullScreen, "1"},
        {"Seamwork", true, DUIViewModeSeamwork, "0"},
        {"no view mode", true, DUIViewModeNone, "0"},
        {"single window", true, DUIViewModeSingleWindow, "1"},
    };
    for (const auto &c : cases) {
        window->setShouldAutoConnectUSBWhenKey(c.autoConnect);
        document->viewController()->setViewMode(c.viewMode);
        TellFocusChanged();
        EXPECT_TRUE(HeardLast(c.heard)) << c.name;
    }

    // A key window of the document without a document window controller.
    auto *plain = new PlainWindowController;
    plain->initWithWindowNibName("duiFocusTestPlain");
    document->addWindowController(plain);
    plain->release();
    plain->window()->makeKeyAndOrderFront(nullptr);
    TellFocusChanged();
    EXPECT_TRUE(HeardLast("0"));
}

TEST_F(DuiDocumentFocusStateTest, ALoginSwitchAndANewConsoleSendTheFocusAgain)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    auto *window = DUIDocumentWindowController::instanceForDocument<KeyWindowController>(document);
    window->setShouldAutoConnectUSBWhenKey(true);
    window->window()->makeKeyAndOrderFront(nullptr);
    TellFocusChanged();
    ASSERT_TRUE(HeardLast("1"));
    // Unheard changes: the next login switch finds them.
    window->setShouldAutoConnectUSBWhenKey(false);
    NSNotificationCenter *workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    workspace->postNotificationName(NSWorkspaceSessionDidResignActiveNotification, nullptr);
    EXPECT_TRUE(HeardLast("0"));
    window->setShouldAutoConnectUSBWhenKey(true);
    workspace->postNotificationName(NSWorkspaceSessionDidBecomeActiveNotification, nullptr);
    EXPECT_TRUE(HeardLast("1"));
    // Setting the document's VM again sends it too.
    window->setShouldAutoConnectUSBWhenKey(false);
    document->setVm(nullptr);
    document->setVm(vm);
    EXPECT_TRUE(HeardLast("0"));
    EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "0"}), Heard());
}
