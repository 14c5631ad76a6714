// The VM document with a VM the host services manage and the VM process stand-in runs: the
// open completion (windows, display auto-detect written to the ".rux"), the edited mark
// following the power state, deletion, and the close path: power-down by quit action and
// confirmation, the window close that waits for it, the close-all at quit and a tear-down
// that completes once. The tests turn the run loop; a timer on it turns the Poll loop the
// host services use, as the application's loop serves both. Cases that read the preferences
// run in a child of their own (the preferences face is made once per process).
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "cuiGlobal.h"
#include "cuiVMEditable.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiDocumentWindowController.h"
#include "duiPrefs.h"
#include "duiVMDevices.h"
#include "duiVMMgr.h"
#include "duiViewController.h"
#include "dudoLayoutMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "logCapture.h"
#include "scriptedUser.h"
#include "vmDocumentHome.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceSvga.h"

using ns::String;

namespace {

using ns::Sel;

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Completions of the close path: (document, BOOL, context).
class Completions : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDocumentVMTestCompletions", &NSObject::Class(),
            {{"done:ok:context:", "v@:@c^v", [](id self, NSInvocation &inv) {
                  static_cast<Completions *>(self)->results.push_back(inv.arguments()[1].integer !=
                                                                      0);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<bool> results;
};

class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDocumentVMTestListener", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<Listener *>(self)->names.push_back(
                      static_cast<NSNotification *>(inv.arguments()[0].object)->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void Listen(const char *name)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, Sel("heard:"), name, nullptr);
    }
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> names;
};

class VMWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentVMTestVMWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiTestVMWindow"; }
};

class DuiDocumentVMTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        // The guest's commands go through the application's command manager.
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
    }
    void BeforeHomeTearDown() override
    {
        cui::SetRpcMgr(nullptr);
        rpc.reset();
    }
    // A bundle's VM opened into a new document as the VM manager's completion opens it.
    void Open(const std::vector<std::string> &switches, const std::string &cfgLines = "",
              const std::string &name = "vm1")
    {
        StartDocument(name, switches, cfgLines);
        window = DUIDocumentWindowController::instanceForDocument<VMWindowController>(document);
        CompleteOpen(document);
    }
    void PowerOn()
    {
        vm->setPowerState(1, false);
        ASSERT_TRUE(Reaches(1));
    }
    std::string Vmss() const
    {
        return bundle.cfgPath.substr(0, bundle.cfgPath.size() - 4) + ".vmss";
    }
    // Sets the two quit preferences and waits until the face reads them.
    bool SetQuitPrefs(int quitAction, bool confirm)
    {
        static const char *const actions[] = {"suspend", "poweroff", "disconnect"};
        DUIPrefs *prefs = DUIPrefs::sharedPrefs();
        Dudo_Set(ctx, "/user/prefState/val/vmui/vmdrover/exit/vmAction", actions[quitAction]);
        Dudo_Set(ctx, "/user/prefState/val/vmui/vmdrover/confirmOnExit", confirm ? "1" : "0");
        return Wait(
            [&] { return prefs->quitAction() == quitAction && prefs->confirmQuit() == confirm; });
    }

    AppKitRecorder windowServer;  // nobody answers the sheets the test leaves up
    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
    VMWindowController *window = nullptr;
};

TEST_F(DuiDocumentVMTest, TheEditedMarkFollowsPowerOnOffAndSuspend)
{
    Open({});
    EXPECT_FALSE(document->isDocumentEdited());
    PowerOn();
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(window->window()->isDocumentEdited());
    vm->setPowerState(3, false);
    ASSERT_TRUE(Wait([&] { return ProcessGone(bundle); }));
    ASSERT_TRUE(Reaches(3));
    EXPECT_FALSE(document->isDocumentEdited());
    PowerOn();
    EXPECT_TRUE(document->isDocumentEdited());
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DuiDocumentVMTest, TheOpenShowsRequestedWindowsAndTurnsOnDisplayAutoDetectOnce)
{
    ombrix::test::LogCapture log;
    Listener listener;
    listener.Listen(DUIDocumentDidOpenNotification);
    bundle = MakeBundle("vm1");
    Manage(bundle, {});
    vm = Face(bundle);
    document = new DUIDocument;
    document->setFileURL(String(bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/'))));
    auto *early = DUIDocumentWindowController::instanceForDocument<VMWindowController>(document);
    document->showWindows();
    EXPECT_FALSE(early->window()->isVisible());
    CompleteOpen(document);
    EXPECT_TRUE(early->window()->isVisible());
    // Controllers made once the VM is open remember their frame per VM and window class.
    early->retain();
    early->close();
    window = DUIDocumentWindowController::instanceForDocument<VMWindowController>(document);
    EXPECT_NE(early, window);
    early->release();
    EXPECT_EQ(std::vector<std::string>{DUIDocumentDidOpenNotification}, listener.names);
    EXPECT_FALSE(document->pendingShowWindows());
    EXPECT_TRUE(document->canShowSettings());
    EXPECT_NE(nullptr, document->progressController());
    EXPECT_NE(nullptr, document->notificationAreaController());
    EXPECT_EQ("vm1", document->displayName());
    EXPECT_EQ("vm1", window->window()->title());
    EXPECT_EQ(vm->vmPath()->UTF8String() + "-duiTestVMWindow", window->windowFrameAutosaveName());
    window->showWindow(nullptr);
    // Sheets go on the document delegate's single window: there is no delegate here.
    EXPECT_EQ(nullptr, document->windowForSheet());
    // The display already auto-detects by default: nothing is written.
    Passes(20);
    EXPECT_EQ(0u, log.count("Enabling SVGA autodetect for VM vm1.\n"));
}

TEST_F(DuiDocumentVMTest, DisplayAutoDetectIsWrittenToTheConfigurationOnce)
{
    ombrix::test::LogCapture log;
    const std::string off = "svga.autodetect = \"FALSE\"";
    Open({}, off + "\n");
    auto hasOff = [&] {
        for (const std::string &line : ReadLines(bundle.cfgPath)) {
            if (line == off) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(Wait([&] { return !hasOff(); }))
        << testing::PrintToString(ReadLines(bundle.cfgPath));
    EXPECT_EQ(1u, log.count("Enabling SVGA autodetect for VM vm1.\n"));
    // Read back through a new editable configuration.
    cui::VMEditable *editable = vm->createEditable();
    ASSERT_NE(nullptr, editable);
    editable->Load();
    cui::DeviceMgr::ListPtr list =
        editable->GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_SVGA);
    ASSERT_TRUE(list);
    std::vector<cui::vmdevice::SVGA *> svgas = DUIGetSVGADevices(*list.Get());
    ASSERT_FALSE(svgas.empty());
    EXPECT_TRUE(svgas.front()->GetAutoDetect());
    delete editable;
    // A second open finds it set and writes nothing.
    std::vector<std::string> written = ReadLines(bundle.cfgPath);
    auto *second = new DUIDocument;
    CompleteOpen(second);
    Passes(20);
    EXPECT_EQ(1u, log.count("Enabling SVGA autodetect for VM vm1.\n"));
    EXPECT_EQ(written, ReadLines(bundle.cfgPath));
    second->setVm(nullptr);
    second->actualClose();
}

TEST_F(DuiDocumentVMTest, ARunningVMShowsItsWindowsOnOpenWithoutARequest)
{
    Open({});
    EXPECT_FALSE(window->window()->isVisible());
    PowerOn();
    auto *second = new DUIDocument;
    auto *secondWindow =
        DUIDocumentWindowController::instanceForDocument<VMWindowController>(second);
    CompleteOpen(second);
    EXPECT_NE(nullptr, second->vm());
    EXPECT_NE(nullptr, second->viewController());
    EXPECT_EQ(1, vm->powerState());
    EXPECT_TRUE(secondWindow->window()->isVisible());
    EXPECT_TRUE(second->isDocumentEdited());
    second->setVm(nullptr);
    second->actualClose();
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

TEST_F(DuiDocumentVMTest, APoweredOffVMWithASheetOpenCannotBeDeleted)
{
    Open({});
    EXPECT_TRUE(document->canDeleteDocument());
    window->showWindow(nullptr);
    auto *sheet = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, true);
    NSApp->beginSheet(sheet, window->window(), nullptr, nullptr, nullptr);
    EXPECT_FALSE(document->canDeleteDocument());
    NSApp->endSheet(sheet, 0);
    sheet->release();
    EXPECT_TRUE(document->canDeleteDocument());
    PowerOn();
    EXPECT_FALSE(document->canDeleteDocument());
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

TEST_F(DuiDocumentVMTest, ATearDownCompletesOnceWhetherTheVMGoesFirstOrLast)
{
    Open({});
    // The VM closing at once: the tear-down completes; a later "destroyed" adds nothing.
    Completions completions;
    document->tearDownWithDelegate(&completions, true, Sel("done:ok:context:"), nullptr);
    ASSERT_EQ(std::vector<bool>{true}, completions.results);
    EXPECT_EQ(nullptr, document->vm());
    EXPECT_EQ(nullptr, document->viewController());
    EXPECT_EQ(nullptr, document->dlgMgr());
    vm->willChangeValueForKey("destroyed");
    vm->didChangeValueForKey("destroyed");
    EXPECT_EQ(std::vector<bool>{true}, completions.results);
}

const int kEscape = -2;

struct PowerDownCase {
    const char *name;
    int quitAction;
    bool confirm;
    int answer;  // alert button index, -1 for none, kEscape for Escape pressed
    bool suspendDisabled;
    int viewMode;
    bool running;
    std::vector<std::string> switches;
    bool result;
    int state;
    bool vmss;
};

TEST_F(DuiDocumentVMTest, PowerDownFollowsTheQuitActionAndItsConfirmation)
{
    const PowerDownCase cases[] = {
        {"suspend", 0, false, -1, false, 1, true, {}, true, 3, true},
        {"suspend disabled powers off", 0, false, -1, true, 1, true, {}, true, 2, false},
        {"power off", 1, false, -1, false, 1, true, {}, true, 2, false},
        {"disconnect leaves it running", 2, false, -1, false, 1, true, {}, true, 1, false},
        {"view mode none", 0, false, -1, false, 4, true, {}, true, 1, false},
        {"powered off", 0, true, -1, false, 1, false, {}, true, 2, false},
        {"confirmed suspend", 0, true, 0, false, 1, true, {}, true, 3, true},
        {"cancelled", 0, true, 1, false, 1, true, {}, false, 1, false},
        {"cancelled with Escape", 1, true, kEscape, false, 1, true, {}, false, 1, false},
        {"refused power-off",
         1,
         false,
         -1,
         false,
         1,
         true,
         {"ombrix.test.revertInUse=1"},
         false,
         1,
         false},
    };
    int index = 0;
    for (const PowerDownCase &c : cases) {
        std::string name = "pd" + std::to_string(index++);
        // A process of its own: the shared preferences object is bound to the database of
        // the test that made it.
        ombrix::test::InFreshProcess([&] {
            const int status = [&]() -> int {
                NSAutoreleasePool childPool;
                ScriptedUser user;
                ombrix::test::LogCapture log;
                fprintf(stderr, "case: %s\n", c.name);
                CHILD_REQUIRE(SetQuitPrefs(c.quitAction, c.confirm));
                Open(c.switches, c.suspendDisabled ? "suspend.disabled = \"TRUE\"\n" : "", name);
                if (c.running) {
                    vm->setPowerState(1, false);
                    CHILD_REQUIRE(Reaches(1));
                }
                CHILD_REQUIRE(vm->isSuspendDisabled() == c.suspendDisabled);
                document->viewController()->setViewMode(c.viewMode);
                if (c.answer == kEscape) {
                    user.answerAlertWithEscape();
                } else if (c.answer >= 0) {
                    user.answerAlert(c.answer);
                }
                const bool cancelled = c.answer == 1 || c.answer == kEscape;
                Completions completions;
                document->powerDownWithDelegate(&completions, Sel("done:ok:context:"), nullptr);
                CHILD_REQUIRE(Wait([&] { return !completions.results.empty(); }));
                CHILD_REQUIRE(Wait([&] { return !vm->isPowerStateTransitioning(); }));
                CHILD_REQUIRE(completions.results == std::vector<bool>{c.result});
                CHILD_REQUIRE(vm->powerState() == c.state);
                CHILD_REQUIRE(Exists(Vmss()) == c.vmss);
                CHILD_REQUIRE(user.pendingAnswers() == 0);
                // A failed request is shown, as it is without a power-down listening.
                CHILD_REQUIRE(user.unanswered().size() == (!c.result && !cancelled ? 1u : 0u));
                CHILD_REQUIRE(
                    cancelled ==
                    (log.count("-[DUIDocumentPowerDownHelper "
                               "confirmQuitActionDidEnd:returnCode:contextInfo:], Aborting "
                               "power down operation because user cancelled Suspend/Power "
                               "Off request.\n") == 1));
                // One completion only, however the run goes on.
                Passes(20);
                CHILD_REQUIRE(completions.results.size() == 1);
                LeaveNothingRunning();
                fflush(nullptr);
                return 0;
            }();
            EXPECT_EQ(0, status) << c.name;
        });
    }
}

TEST_F(DuiDocumentVMTest, AWindowThatPowersDownStaysOpenUntilThePowerDownCompletes)
{
    // A process of its own: the shared preferences object is bound to the database of
    // the test that made it.
    ombrix::test::InFreshProcess([&] {
        const int status = [&]() -> int {
            NSAutoreleasePool childPool;
            ScriptedUser user;
            CHILD_REQUIRE(SetQuitPrefs(0, true));
            Open({});
            vm->setPowerState(1, false);
            CHILD_REQUIRE(Reaches(1));
            window->setShouldPowerDownVMOnClose(true);
            window->showWindow(nullptr);
            window->retain();
            // Cancel: the window stays open for good.
            user.answerAlert(1);
            window->window()->performClose(nullptr);
            CHILD_REQUIRE(window->window()->isVisible());
            CHILD_REQUIRE(Wait([&] { return user.pendingAnswers() == 0; }));
            Passes(20);
            CHILD_REQUIRE(window->window()->isVisible());
            CHILD_REQUIRE(vm->powerState() == 1);
            // Confirm: open while the VM suspends, closed once it reports.
            user.answerAlert(0);
            window->window()->performClose(nullptr);
            CHILD_REQUIRE(window->window()->isVisible());
            CHILD_REQUIRE(Wait([&] { return !window->window()->isVisible(); }));
            CHILD_REQUIRE(Reaches(3));
            CHILD_REQUIRE(window->document() == nullptr);
            window->release();
            LeaveNothingRunning();
            fflush(nullptr);
            return 0;
        }();
        EXPECT_EQ(0, status);
    });
}

TEST_F(DuiDocumentVMTest, TheCloseAllAtQuitSuspendsAndClosesOrStopsAtAFailedPowerDown)
{
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        int quitAction;
        size_t documentsLeft;
        int state;
    } cases[] = {
        {"suspended and closed", {}, 0, 0, 3},
        {"refused power-off", {"ombrix.test.revertInUse=1"}, 1, 1, 1},
    };
    int index = 0;
    for (const Case &c : cases) {
        std::string name = "quit" + std::to_string(index++);
        // A process of its own: the shared preferences object is bound to the database of
        // the test that made it.
        ombrix::test::InFreshProcess([&] {
            const int status = [&]() -> int {
                NSAutoreleasePool childPool;
                CHILD_REQUIRE(SetQuitPrefs(c.quitAction, false));
                Open(c.switches, "", name);
                vm->setPowerState(1, false);
                CHILD_REQUIRE(Reaches(1));
                window->showWindow(nullptr);
                DUIDocumentController *controller =
                    DUIDocumentController::sharedDocumentController();
                CHILD_REQUIRE(controller->documents().size() == 1);
                controller->closeAllDocuments();  // returns once every tear-down reported
                CHILD_REQUIRE(!controller->isDocumentClosePending());
                CHILD_REQUIRE(controller->documents().size() == c.documentsLeft);
                CHILD_REQUIRE(Wait([&] { return !vm->isPowerStateTransitioning(); }));
                CHILD_REQUIRE(vm->powerState() == c.state);
                CHILD_REQUIRE(Exists(Vmss()) == (c.state == 3));
                LeaveNothingRunning();
                fflush(nullptr);
                return 0;
            }();
            EXPECT_EQ(0, status) << c.name;
        });
    }
}

// The second IDE controller's first unit: a CD-ROM drive of the given type and file.
std::string CDROMDrive(const std::string &type, const std::string &file,
                       const std::string &extra = "")
{
    return "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"" + type + "\"\nide1:0.fileName = \"" +
           file + "\"\n" + extra;
}

TEST_F(DuiDocumentVMTest, TheEjectKeyReachesOnlyARunningVMThatHoldsTheHostDrive)
{
    const std::string cdrom0 = CDROMDrive("atapi-cdrom", "cdrom0");
    const std::string cdrom1 = CDROMDrive("atapi-cdrom", "cdrom1");
    const struct {
        const char *name;
        std::string cfgLines;
        bool running;
        int number;
        bool ejected;
    } cases[] = {
        {"cdrom0 and drive 1", cdrom0, true, 1, true},
        {"cdrom1 and drive 2", cdrom1, true, 2, true},
        {"cdrom0 and drive 2", cdrom0, true, 2, false},
        {"cdrom1 and drive 1", cdrom1, true, 1, false},
        {"an image", CDROMDrive("cdrom-image", "disc.iso"), true, 1, false},
        {"disconnected", CDROMDrive("atapi-cdrom", "cdrom0", "ide1:0.startConnected = \"FALSE\"\n"),
         true, 1, false},
        {"powered off", cdrom0, false, 1, false},
        {"drive 3", cdrom0, true, 3, false},
    };
    int index = 0;
    for (const auto &c : cases) {
        std::string name = "eject" + std::to_string(index++);
        int status = ombrix::test::RunInChild([&] {
            NSAutoreleasePool childPool;
            fprintf(stderr, "case: %s\n", c.name);
            Open({}, c.cfgLines, name);
            if (c.running) {
                vm->setPowerState(1, false);
                CHILD_REQUIRE(Reaches(1));
            }
            DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
            const std::string sent = "guest ejectCDROM hostCDROMNumber=" + std::to_string(c.number);
            if (c.ejected) {
                // Asked until the drive reads connected; one eject is sent.
                bool handled = false;
                CHILD_REQUIRE(Wait([&] {
                    return handled ||
                           (handled = controller->handleEjectForHostCDROMNumber(c.number));
                }));
                CHILD_REQUIRE(Wait([&] { return LoggedStarting(bundle, sent) == 1; }));
                Passes(20);
                CHILD_REQUIRE(LoggedStarting(bundle, "guest ejectCDROM") == 1);
            } else {
                CHILD_REQUIRE(Wait([&] { return vm->devices()->devicesOfType(2)->count() == 1; }));
                Passes(20);
                CHILD_REQUIRE(!controller->handleEjectForHostCDROMNumber(c.number));
                Passes(20);
                CHILD_REQUIRE(LoggedStarting(bundle, "guest ejectCDROM") == 0);
            }
            LeaveNothingRunning();
            fflush(nullptr);
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " " << status;
    }
}

// The VM process of a VM whose power-off it left unanswered, killed once the request is
// logged, as a user ends a hung VM.
struct HungVM {
    std::string log;
    NSWindow *window;
    bool killed = false;
    bool windowOpenWhileWaiting = false;
};

void KillOnceUnanswered(CFRunLoopTimerRef, void *info)
{
    auto *hung = static_cast<HungVM *>(info);
    if (hung->killed || !FileHasLine(hung->log, "power-off left unanswered")) {
        return;
    }
    for (const std::string &line : ReadLines(hung->log)) {
        int pid = 0;
        if (sscanf(line.c_str(), "process %d parent", &pid) == 1 && pid > 0) {
            hung->windowOpenWhileWaiting = hung->window->isVisible();
            kill(pid, SIGKILL);
            hung->killed = true;
        }
    }
}

TEST_F(DuiDocumentVMTest, AQuitWaitingOnAnUnansweredPowerOffEndsWithNoWhenTheVMProcessGoes)
{
    // A process of its own: the shared preferences object is bound to the database of
    // the test that made it.
    ombrix::test::InFreshProcess([&] {
        const int status = [&]() -> int {
            NSAutoreleasePool childPool;
            CHILD_REQUIRE(SetQuitPrefs(1, false));
            Open({"ombrix.test.powerOffUnanswered=1"}, "", "hung");
            vm->setPowerState(1, false);
            CHILD_REQUIRE(Reaches(1));
            window->showWindow(nullptr);
            HungVM hung{bundle.logPath, window->window()};
            CFRunLoopTimerContext context = {0, &hung, nullptr, nullptr, nullptr};
            CFRunLoopTimerRef killer = CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent(), 0.01, 0, 0, KillOnceUnanswered, &context);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), killer, kCFRunLoopCommonModes);
            DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
            controller->closeAllDocuments();
            CFRunLoopTimerInvalidate(killer);
            CFRelease(killer);
            // Waiting, the window stayed open; the process gone, the request failed: the quit
            // ends with NO and keeps the document, whose VM is off now.
            CHILD_REQUIRE(hung.killed);
            CHILD_REQUIRE(hung.windowOpenWhileWaiting);
            CHILD_REQUIRE(!controller->isDocumentClosePending());
            CHILD_REQUIRE(controller->documents().size() == 1);
            CHILD_REQUIRE(Reaches(2));
            fflush(nullptr);
            return 0;
        }();
        EXPECT_EQ(0, status);
    });
}

}  // namespace
