// Full-screen mode with the VM process stand-in: host windows per display paired with the
// guest's screens, the primary window and its children, display changes played through the
// screen fixture, the topology the guest is asked for, the focus delay on the test clock, the
// exit hint, snapping back and zoom.
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiDocumentKioskMode.h"
#include "duiDocumentTopology.h"
#include "duiFullScreenController.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiOldStyleFullScreenController.h"
#include "duiPrefs.h"
#include "duiTopology.h"
#include "duiTransientMessageWindowController.h"
#include "duiUpdateController.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "duiVMScreenshot.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "preference.h"
#include "productState.h"
#include "scriptedUser.h"
#include "systemUIMode.h"
#include "testSupport.h"
#include "toolsversion.h"
#include "duiUpdateTestSupport.h"
#include "vmHome.h"
#include "vmipcPrefs.h"

namespace {

constexpr int kOn = 1;

constexpr int kOff = 2;

const NSRect kLeft = NSMakeRect(0, 0, 1280, 800);
const NSRect kRight = NSMakeRect(1280, 0, 1024, 768);
const char kUuid[] = "56 4d 3a 10 22 5e 9c 71-0b 42 aa 03 6c 11 d9 f1";

const std::vector<NSScreenDescription> kTwoDisplays = {{kLeft, 1}, {kRight, 2}};

// A guest of two screens side by side (the left one primary) that can take the monitors it
// is asked for.
std::vector<std::string> TwoGuestScreens()
{
    return {"ombrix.test.screen0=0:0:1280:800:primary", "ombrix.test.screen1=1280:0:1024:768",
            "ombrix.test.guestState1=guest/caps/resolutionSet=1",
            "ombrix.test.guestState2=guest/caps/displayTopologySet=1"};
}

class DuiFullScreenTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        VMPrefsSetObjectForKey(DUIPrimaryWindowContentFramePref, nullptr);
        recorder.setScreens(kTwoDisplays);
    }
    void TearDown() override
    {
        Cleanup();
        if (CFTestClockIsInstalled()) {
            CFTestClockRemove();
        }
        recorder.setScreens({});
        VMPrefsSetObjectForKey(DUIPrimaryWindowContentFramePref, nullptr);
        VMHomeTest::TearDown();
    }
    // Runs the body in a child process, which closes what it opened: the kiosk mode reads the
    // application's shared preferences, and once made they would stay for the suites after
    // this one, which make their own.
    void InChild(const std::function<void()> &body)
    {
        int status = ombrix::test::RunInChild([&] {
            body();
            Cleanup();
            fflush(nullptr);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The user's answer comes from the run loop's default mode, the VM's news from the loop
    // under it: both run until condition holds.
    bool Settle(const std::function<bool()> &condition)
    {
        return RunUntil([&] {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
            return condition();
        });
    }
    void Cleanup()
    {
        if (controller != nullptr) {
            if (document != nullptr && document->viewController() != nullptr) {
                document->viewController()->setFullScreenController(nullptr);
            }
            controller->setDocument(nullptr);
            controller->release();
        }
        if (document != nullptr) {
            document->setViewController(nullptr);
            document->setVm(nullptr);
            document->actualClose();
        }
        if (vm != nullptr) {
            if (vm->powerState() == kOn) {
                vm->setPowerState(kOff, false);
                RunUntil([&] { return vm->powerState() == kOff; });
            }
            RunUntil([&] { return ProcessGone(bundle); });
            if (vm->adaptedVM() != nullptr) {
                delete vm->adaptedVM();
            }
        }
        NSRelease(vm);
        vm = nullptr;
        controller = nullptr;
        document = nullptr;
    }
    // A running VM of two guest screens in a document in the view mode (full screen unless
    // said), on every display or only the primary one; cfgLines are added to its
    // configuration.
    void Open(bool allDisplays, std::vector<std::string> switches = TwoGuestScreens(),
              const std::string &cfgLines = "", int mode = DUIViewModeFullScreen)
    {
        std::string cfg =
            std::string("uuid.bios = \"") + kUuid + "\"\n" +
            "gui.fullScreenOnAllHostDisplays = \"" + (allDisplays ? "TRUE" : "FALSE") + "\"\n" +
            // The view controller follows the VM's last mode.
            "gui.viewModeAtPowerOn = \"" +
            (mode == DUIViewModeFullScreen ? "fullscreen" : "windowed") + "\"\n" + cfgLines;
        bundle = MakeBundle(bundleName, cfg);
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        document = new DUIDocument;
        document->setVm(vm);
        auto *view = (new DUIViewController)->initWithDocument(document);
        // The fixture's own controller below takes the place of the one the view made.
        view->setFullScreenController(nullptr);
        view->setViewMode(mode);
        document->setViewController(view);
        view->release();
        vm->setPowerState(kOn, false);
        ASSERT_TRUE(RunUntil([&] {
            return vm->powerState() == kOn && vm->mks() != nullptr &&
                   vm->mksScreenMgr()->rootedScreens().size() == 2 &&
                   vm->fullScreenOnAllHostDisplays() == allDisplays;
        }));
        controller = (new DUIFullScreenController)->init();
        controller->setDocument(document);
        document->viewController()->setFullScreenController(controller);
    }
    // The host window controller of the display, or nil.
    DUIFullScreenWindowController *On(unsigned displayID) const
    {
        auto it = controller->hostScreenWindows().find(displayID);
        return it != controller->hostScreenWindows().end() ? it->second.get() : nullptr;
    }
    NSWindow *WindowOn(unsigned displayID) const
    {
        DUIFullScreenWindowController *c = On(displayID);
        return c != nullptr ? c->window() : nullptr;
    }
    int GuestScreenOn(unsigned displayID) const
    {
        DUIFullScreenWindowController *c = On(displayID);
        auto *screen =
            c != nullptr ? dynamic_cast<DUIMKSScreen *>(c->mksChrome()->mksScreen()) : nullptr;
        return screen != nullptr ? screen->screenID() : -2;
    }
    std::vector<unsigned> Displays() const
    {
        std::vector<unsigned> ids;
        for (const auto &[id, c] : controller->hostScreenWindows()) {
            ids.push_back(id);
        }
        return ids;
    }
    std::vector<std::string> TopologiesSent()
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.compare(0, 22, "mks setDisplayTopology") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Draws every host window, so that its chrome opens its console views, and waits for the
    // console's paint of what the draw asked for.
    void DrawAll()
    {
        for (NSWindow *w : controller->allHostWindows()) {
            w->contentView()->setNeedsDisplay(true);
            recorder.drawPass(w);
        }
        EXPECT_TRUE(RunUntil([&] {
            for (const auto &[id, c] : controller->hostScreenWindows()) {
                DUIMKSWindowViewCoordinator *coordinator =
                    c->mksChrome()->mksWindowViewCoordinator();
                if (coordinator != nullptr && coordinator->redrawPending()) {
                    return false;
                }
            }
            return true;
        }));
    }
    bool ShowsWindowZero(unsigned displayID) const
    {
        NSWindow *w = WindowOn(displayID);
        return w != nullptr && controller->viewHasMKSWindowZero(w->contentView());
    }
    // The transient messages over the window.
    static int Hints(NSWindow *parent)
    {
        int n = 0;
        for (NSWindow *w : parent->childWindows()) {
            n += dynamic_cast<DUITransientMessageWindowController *>(w->windowController()) !=
                 nullptr;
        }
        return n;
    }

    AppKitRecorder recorder;
    ScriptedUser user;
    std::string bundleName = "vm1";
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;
    DUIFullScreenController *controller = nullptr;
};

}  // namespace

// Entering full screen on more displays than the running guest can take asks first: "Enter
// Full Screen" enters anyway; "Shut Down" powers the VM off softly and stays in the single
// window; a refused power-off shows the failure and keeps the mode.
TEST_F(DuiFullScreenTest, EnteringFullScreenTheGuestCannotTakeAsksFirst)
{
    const struct {
        const char *name;
        const char *extraSwitch;  // NULL for none
        int button;               // 0 is the first
        int modeAfter;
        const char *logged;  // the start of a line the stand-in logs; NULL for none
        bool failureShown;
    } cases[] = {
        {"enter", nullptr, 0, DUIViewModeFullScreen, nullptr, false},
        {"shutdown", nullptr, 1, DUIViewModeSingleWindow, "power request option soft", false},
        {"refused", "ombrix.test.revertInUse=1", 1, DUIViewModeSingleWindow,
         "power-off refused as in use", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bundleName = c.name;
        std::vector<std::string> switches = TwoGuestScreens();
        if (c.extraSwitch != nullptr) {
            switches.push_back(c.extraSwitch);
        }
        // The guest takes one display of 640 x 480 (its limits are not reported) and its OS
        // takes several.
        ASSERT_NO_FATAL_FAILURE(
            Open(true, switches, "guestOS = \"windows7\"\n", DUIViewModeSingleWindow));
        user.answerAlert(c.button);
        // The VM asks whether to shut down: yes.
        dialogs.Script({ombrix::test::ScriptedAnswer()});
        const size_t asked = dialogs.dialogs().size();
        ScriptedUser watcher;  // sees each alert, then lets the fixture's user answer it
        watcher.setAnswersUnexpectedPresentations(true);
        DUIViewController *view = document->viewController();
        view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeFullScreen);
        ASSERT_TRUE(Settle([&] { return !watcher.unanswered().empty(); }));
        EXPECT_NE(std::string::npos,
                  watcher.unanswered()[0].find(
                      std::string("alert \"The virtual machine \"") + c.name +
                      "\" is configured for a smaller display size than the one your Mac is "
                      "currently using.\" \"Ombrix Halvar needs to shut down your virtual "
                      "machine to enable support for your Mac's display size in full screen.  "
                      "Do you want to shut down this virtual machine now?\""))
            << watcher.unanswered()[0];
        if (c.logged != nullptr) {
            EXPECT_TRUE(Settle([&] { return LoggedStarting(bundle, c.logged) == 1; }));
        }
        // Only "Shut Down" asks the VM's own question, the one of a soft power-off.
        EXPECT_EQ(c.logged != nullptr ? asked + 1 : asked, dialogs.dialogs().size());
        if (c.logged != nullptr && dialogs.dialogs().size() > asked) {
            EXPECT_NE(std::string::npos, std::string(dialogs.dialog(asked).text.c_str())
                                             .find("shut down the guest operating system"))
                << dialogs.dialog(asked).text.c_str();
        }
        if (c.failureShown) {
            ASSERT_TRUE(Settle([&] { return watcher.unanswered().size() == 2; }));
            EXPECT_NE(std::string::npos,
                      watcher.unanswered()[1].find(
                          "alert \"Ombrix Halvar could not shut down your virtual machine.\""))
                << watcher.unanswered()[1];
        } else if (c.logged != nullptr) {
            EXPECT_TRUE(Settle([&] { return vm->powerState() == kOff; }));
        }
        EXPECT_TRUE(
            RunUntil([&] { return view->viewMode() == c.modeAfter && !view->isTransitioning(); }));
        user.dropPendingAnswers();
        Cleanup();
    }
}

namespace {

// A document topology that answers the host's display frames as they are, in screen
// coordinates, where a display left of the primary one starts below zero.
class HostFramesTopology : public DUIDocumentTopology {
public:
    explicit HostFramesTopology(std::vector<NSRect> frames) : frames_(std::move(frames)) {}
    std::vector<NSRect> desiredTopologyForViewMode(int, bool) override { return frames_; }

private:
    std::vector<NSRect> frames_;
};

}  // namespace

// With a display left of the primary one, the document's own topology places both displays
// from the top-left corner of their union, so the guest's tools are never found too old for
// it. Displays in screen coordinates, the left one below zero, are what the tools alert is
// for: "Enter Full Screen" enters anyway; "Update Ombrix Tools" starts the tools installation
// and stays in the single window.
TEST_F(DuiFullScreenTest, ToolsTooOldForADisplayLeftOfThePrimaryAskFirst)
{
    // The update controller kept for the process makes its component pair once, for the
    // repository of the time: a process of its own.
    ombrix::test::InFreshProcess([&] {
        const NSRect primary = NSMakeRect(0, 0, 1280, 800);
        const NSRect leftOfPrimary = NSMakeRect(-1024, 0, 1024, 768);
        recorder.setScreens({{primary, 1}, {leftOfPrimary, 2}});
        // The update repository the update controller's download manager asks: the guest's
        // tools installed at their current version.
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "2.0.1", 77, 0);
        duiUpdateTest::ServedRepository repository(home.path());
        ASSERT_TRUE(repository.started());
        repository.SetReceipt("com.ombrix.tools-windows", "1.2.3.100");
        DUIUpdateController *updates = DUIUpdateController::sharedUpdateController();
        updates->checkForUpdates(false);
        ASSERT_TRUE(RunUntil([&] { return updates->isReadyToCheckForUpdates(); }));
        const struct {
            const char *name;
            int button;  // 0 is the first
            int modeAfter;
            size_t installRequests;
        } cases[] = {
            {"enter", 0, DUIViewModeFullScreen, 0},
            {"update", 1, DUIViewModeSingleWindow, 1},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            bundleName = c.name;
            // A guest OS of several displays whose tools cannot place a display at a negative
            // offset; its limits are not reported, so the two displays also need a power-off. The
            // tools install from a CD/DVD device.
            ASSERT_NO_FATAL_FAILURE(Open(true, TwoGuestScreens(),
                                         "guestOS = \"windows7\"\n"
                                         "ide0:1.present = \"TRUE\"\n"
                                         "ide0:1.deviceType = \"cdrom-image\"\n"
                                         "ide0:1.fileName = \"disc.iso\"\n",
                                         DUIViewModeSingleWindow));
            // The guest's tools are installed: the installation starts without a download.
            ASSERT_TRUE(DUIUpdateController::sharedUpdateController()->needsToolsDownloadForGuest(
                            vm->guestOS()) == false);
            const std::vector<NSRect> own =
                document->documentTopology()->desiredTopologyForViewMode(DUIViewModeFullScreen,
                                                                         true);
            EXPECT_EQ(
                (std::vector<NSRect>{NSMakeRect(1024, 0, 1280, 800), NSMakeRect(0, 32, 1024, 768)}),
                own);
            EXPECT_FALSE(DUITopologyNeedsToolsUpdate(vm, own));
            EXPECT_TRUE(DUITopologyNeedsToolsUpdate(vm, {primary, leftOfPrimary}));

            DUIDocumentTopology *hostFrames =
                (new HostFramesTopology({primary, leftOfPrimary}))->initWithDocument(document);
            document->setDocumentTopology(hostFrames);
            hostFrames->release();
            user.answerAlert(c.button);
            ScriptedUser watcher;  // sees the alert, then lets the fixture's user answer it
            watcher.setAnswersUnexpectedPresentations(true);
            DUIViewController *view = document->viewController();
            view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeFullScreen);
            ASSERT_TRUE(Settle([&] { return !watcher.unanswered().empty(); }));
            EXPECT_NE(
                std::string::npos,
                watcher.unanswered()[0].find(
                    "alert \"To use multiple displays in full screen, Ombrix Tools need to be "
                    "updated.\" \"You will need to shut down your virtual machine after "
                    "updating Ombrix Tools.  Do you want to update Ombrix Tools now?\""))
                << watcher.unanswered()[0];
            if (c.installRequests > 0) {
                EXPECT_TRUE(Settle([&] {
                    return LoggedStarting(bundle, "tools install request val=initiated prompt=0") ==
                           c.installRequests;
                }));
            }
            EXPECT_TRUE(Settle(
                [&] { return view->viewMode() == c.modeAfter && !view->isTransitioning(); }));
            EXPECT_EQ(c.installRequests, LoggedStarting(bundle, "tools install request"));
            EXPECT_EQ(1u, watcher.unanswered().size()) << watcher.unanswered().back();
            user.dropPendingAnswers();
            Cleanup();
        }
    });
}

// Two displays and two guest screens: each display shows the guest screen in the same place
// of the sorted order, the menu-bar display's window is primary with the other as its child,
// and the guest is asked for the two displays' topology once a display change is heard.
TEST_F(DuiFullScreenTest, TwoDisplaysShowTheGuestScreensInSortedOrder)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    EXPECT_EQ((std::vector<unsigned>{1, 2}), Displays());
    EXPECT_EQ(0, GuestScreenOn(1));
    EXPECT_EQ(1, GuestScreenOn(2));
    EXPECT_EQ(kLeft, WindowOn(1)->frame());
    EXPECT_EQ(kRight, WindowOn(2)->frame());
    EXPECT_EQ(WindowOn(1), controller->primaryWindow());
    EXPECT_EQ(WindowOn(1), WindowOn(2)->parentWindow());
    EXPECT_TRUE(WindowOn(1)->canBecomeKeyWindow());
    EXPECT_FALSE(WindowOn(2)->canBecomeKeyWindow());
    EXPECT_TRUE(WindowOn(1)->isVisible() && WindowOn(2)->isVisible());
    EXPECT_EQ(controller->mappedWindowGroupID(), On(1)->mksChrome()->windowGroupID());

    ASSERT_TRUE(RunUntil([&] { return vm->fitGuestMgr()->canFitGuest(); }));
    recorder.setScreens(kTwoDisplays);  // the user rearranges nothing; the change is heard
    ASSERT_TRUE(RunUntil([&] { return !TopologiesSent().empty(); }));
    EXPECT_EQ("mks setDisplayTopology #0001=0,0,1280,800 #0002=1280,32,1024,768",
              TopologiesSent().back());
}

// Switching the all-displays option off keeps the window that shows the guest's main window,
// moved onto the remaining display; the other window closes.
TEST_F(DuiFullScreenTest, LeavingTheOtherDisplaysKeepsTheWindowOfTheGuestsMainWindow)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    ASSERT_TRUE(RunUntil([&] {
        DrawAll();
        return ShowsWindowZero(1) || ShowsWindowZero(2);
    }));
    const unsigned zero = ShowsWindowZero(1) ? 1 : 2;
    const unsigned remaining = 3 - zero;
    NSWindow *kept = WindowOn(zero);
    NSWindow *closed = WindowOn(remaining);
    kept->retain();
    closed->retain();
    // The display that remains is the other one: the user's single window lies there.
    const NSRect onRemaining[] = {NSRect(), NSMakeRect(100, 100, 640, 480),
                                  NSMakeRect(1400, 100, 640, 480)};
    document->documentTopology()->updatePrimaryWindowContentFrame(onRemaining[remaining]);
    ASSERT_EQ(remaining, document->documentTopology()->primaryScreen()->displayID());

    vm->setFullScreenOnAllHostDisplays(false, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Displays().size() == 1; }));
    EXPECT_EQ((std::vector<unsigned>{remaining}), Displays());
    EXPECT_EQ(kept, WindowOn(remaining));
    EXPECT_EQ(remaining == 1 ? kLeft : kRight, kept->frame());
    EXPECT_FALSE(closed->isVisible());
    EXPECT_EQ(kept, controller->primaryWindow());
    EXPECT_EQ((std::vector<NSWindow *>{kept}), controller->allHostWindows());
    kept->release();
    closed->release();
}

// Unplugging the primary display closes its window (its child is detached first) and the
// window on the new primary screen becomes the primary one; no window stays off the screens.
TEST_F(DuiFullScreenTest, UnpluggingThePrimaryDisplayMovesThePrimaryRole)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    NSWindow *left = WindowOn(1);
    NSWindow *right = WindowOn(2);
    left->retain();
    right->retain();
    ASSERT_EQ(left, right->parentWindow());

    recorder.setScreens({{kRight, 2}});
    EXPECT_EQ((std::vector<unsigned>{2}), Displays());
    EXPECT_FALSE(left->isVisible());
    EXPECT_EQ(nullptr, right->parentWindow());
    EXPECT_EQ(right, controller->primaryWindow());
    EXPECT_TRUE(right->canBecomeKeyWindow());
    EXPECT_EQ(kRight, right->frame());
    left->release();
    right->release();
}

// A new primary screen takes the primary role: ordered just above the old primary window,
// key when that one was, with the other window as its child.
TEST_F(DuiFullScreenTest, APrimaryScreenChangeOrdersTheNewPrimaryAboveTheOld)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    NSWindow *left = WindowOn(1);
    NSWindow *right = WindowOn(2);
    left->makeKeyWindow();
    ASSERT_TRUE(left->isKeyWindow());

    // The user's single window now lies on the right display, which becomes the primary one.
    document->documentTopology()->updatePrimaryWindowContentFrame(NSMakeRect(1400, 100, 640, 480));
    ASSERT_EQ(2u, document->documentTopology()->primaryScreen()->displayID());
    recorder.setScreens(kTwoDisplays);

    EXPECT_EQ(right, controller->primaryWindow());
    EXPECT_EQ(nullptr, right->parentWindow());
    EXPECT_EQ(right, left->parentWindow());
    EXPECT_TRUE(right->isKeyWindow());
    std::vector<NSWindow *> order = NSWindow::orderedWindows();
    auto at = [&](NSWindow *w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_EQ(at(left) - 1, at(right)) << "just above the old primary window";
    EXPECT_FALSE(left->canBecomeKeyWindow());
}

// Key status moving between host windows within 0.1 s leaves the focus as it is; the timer
// decides once it fires. Miniaturising the primary window clears the focus at once.
TEST_F(DuiFullScreenTest, FocusOutlivesAKeyMoveBetweenHostWindows)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(true));
        controller->showWindows();
        NSWindow *primary = controller->primaryWindow();
        NSWindow *other = WindowOn(2);
        CFTestClockInstall(CFAbsoluteTimeGetCurrent());
        auto advance = [](double seconds) { CFTestClockAdvance(kCFRunLoopDefaultMode, seconds); };

        primary->makeKeyWindow();
        EXPECT_FALSE(controller->hasFocus()) << "not before the delay";
        advance(0.1);
        EXPECT_TRUE(controller->hasFocus());

        // The key status leaves for a window of no host and comes back within the delay.
        auto *elsewhere =
            (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
        elsewhere->makeKeyWindow();
        advance(0.05);
        primary->makeKeyWindow();
        advance(0.05);
        EXPECT_TRUE(controller->hasFocus());
        advance(0.1);
        EXPECT_TRUE(controller->hasFocus());

        static_cast<DUIFullscreenBorderlessWindow *>(other)->performMiniaturize(nullptr);
        EXPECT_TRUE(primary->isMiniaturized()) << "the primary window goes, with its children";
        EXPECT_FALSE(controller->hasFocus()) << "at once";
        elsewhere->release();
    });
}

// The hint shows on the first opening with a running VM, once: reopening shows no other.
TEST_F(DuiFullScreenTest, TheExitHintShowsOncePerController)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    controller->showWindows();
    NSWindow *primary = controller->primaryWindow();
    EXPECT_EQ(1, Hints(primary));
    controller->closeWindows();
    EXPECT_TRUE(controller->allHostWindows().empty());
    EXPECT_FALSE(controller->hasFocus());
    controller->showWindows();
    ASSERT_NE(primary, controller->primaryWindow());
    EXPECT_EQ(0, Hints(controller->primaryWindow()));
}

// A host window moved by hand goes back to its display's frame.
TEST_F(DuiFullScreenTest, AWindowMovedByHandSnapsBack)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    NSWindow *right = WindowOn(2);
    right->setFrameOrigin(NSMakePoint(1500, 40));
    EXPECT_EQ(kRight, right->frame());
    right->setFrame(NSMakeRect(1280, 0, 600, 400), true);
    EXPECT_EQ(kRight, right->frame());
}

// Zoom leaves full screen when the document allows it, and beeps when not.
TEST_F(DuiFullScreenTest, ZoomLeavesFullScreenWhenAllowedElseBeeps)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    controller->showWindows();
    auto *window = static_cast<DUIFullscreenBorderlessWindow *>(controller->primaryWindow());
    auto *zoom = (new NSMenuItem)->initWithTitle("Zoom", sel_registerName("performZoom:"), "");
    auto *minimise =
        (new NSMenuItem)->initWithTitle("Minimize", sel_registerName("performMiniaturize:"), "");
    EXPECT_TRUE(window->validateMenuItem(minimise));
    EXPECT_TRUE(window->validateMenuItem(zoom));
    window->performZoom(nullptr);
    EXPECT_EQ(DUIViewModeSingleWindow, document->viewController()->viewMode());
    EXPECT_EQ(0, recorder.beeps());
    // The new mode is saved in the configuration: the VM has answered the save before the
    // test powers it off, so no save is left in flight.
    EXPECT_TRUE(RunUntil([&] { return vm->lastViewMode() == DUIViewModeSingleWindow; }));

    // Without a view mode to leave, the document refuses.
    document->viewController()->setFullScreenController(nullptr);
    NSHolder<DUIViewController> view(document->viewController());
    document->setViewController(nullptr);
    EXPECT_FALSE(window->validateMenuItem(zoom));
    window->performZoom(nullptr);
    EXPECT_EQ(1, recorder.beeps());
    document->setViewController(view.get());
    view->setFullScreenController(controller);
    zoom->release();
    minimise->release();
}

namespace {

// The system UI mode as one number: mode × 10 + options.
int UIMode()
{
    SystemUIMode mode = 0;
    SystemUIOptions options = 0;
    GetSystemUIMode(&mode, &options);
    return (int)(mode * 10 + options);
}

constexpr int kNormal = 0;
constexpr int kDockHidden = 20;
constexpr int kAllHiddenAutoShowMenuBar = 31;
constexpr int kAllHidden = 30;

// The UI mode at each kiosk-mode notification of one document.
class ModeLog : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiKioskTestModeLog", &NSObject::Class(),
                                      {{"changed:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<ModeLog *>(self)->modes.push_back(UIMode());
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void Listen(id kiosk)
    {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("changed:"), DUIDocumentKioskModeChangedNotification, kiosk);
    }
    ~ModeLog() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<int> modes;
};

// Kiosk mode follows the full-screen controller of its document: a running VM full screen
// with the focus hides the Dock and, on the menu-bar screen, the menu bar.
class DuiKioskModeTest : public DuiFullScreenTest {
protected:
    void SetUp() override
    {
        DuiFullScreenTest::SetUp();
        mainMenu = (new NSMenu)->initWithTitle("Main");
        NSApp->setMainMenu(mainMenu);
        SetSystemUIMode(kUIModeNormal, 0);
    }
    void TearDown() override
    {
        DuiFullScreenTest::TearDown();
        NSApp->setMainMenu(nullptr);
        mainMenu->release();
        SetSystemUIMode(kUIModeNormal, 0);
    }
    // Full screen with the primary window key.
    void ShowFocused()
    {
        controller->showWindows();
        Focus();
    }
    // Makes the primary window key and lets the focus delay pass on the test clock.
    void Focus()
    {
        controller->primaryWindow()->makeKeyWindow();
        CFTestClockInstall(CFAbsoluteTimeGetCurrent());
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.1);
        CFTestClockRemove();
        ASSERT_TRUE(controller->hasFocus());
    }
    DUIDocumentKioskMode *Kiosk() const { return document->documentKioskMode(); }
    static bool TitleBarPref()
    {
        return DUIPrefs::sharedPrefs()->enableFullScreenTitleBarFeature();
    }

    NSMenu *mainMenu = nullptr;
};

}  // namespace

// A full-screen window on the menu-bar screen hides the menu bar as the title-bar preference
// says: entirely (the title bar takes its place) or until the pointer reaches it.
TEST_F(DuiKioskModeTest, OnTheMenuBarScreenTheMenuBarGoesAsThePreferenceSays)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(false));
        ASSERT_NO_FATAL_FAILURE(ShowFocused());
        EXPECT_EQ(1u, Kiosk()->fullScreenWindows().size());
        EXPECT_TRUE(Kiosk()->isfullScreenWindowKey());
        EXPECT_EQ(TitleBarPref() ? kAllHidden : kAllHiddenAutoShowMenuBar, UIMode());
    });
}

// While the main menu is open nothing changes the mode; closing it applies what happened.
TEST_F(DuiKioskModeTest, MenuTrackingHoldsTheModeUntilItEnds)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(false));
        ASSERT_NO_FATAL_FAILURE(ShowFocused());
        const int fullScreen = UIMode();
        ASSERT_NE(kNormal, fullScreen);
        int whileOpen = -1;
        user.trackMenu(mainMenu, [&] {
            EXPECT_TRUE(Kiosk()->uiModeChangeInhibited());
            controller->closeWindows();
            EXPECT_FALSE(controller->hasFocus());
            whileOpen = UIMode();
        });
        EXPECT_EQ(fullScreen, whileOpen);
        EXPECT_EQ(kNormal, UIMode());
        EXPECT_FALSE(Kiosk()->uiModeChangeInhibited());

        // Another menu's tracking holds nothing.
        auto *other = (new NSMenu)->initWithTitle("Other");
        controller->showWindows();
        ASSERT_NO_FATAL_FAILURE(Focus());
        user.trackMenu(other, [&] { EXPECT_FALSE(Kiosk()->uiModeChangeInhibited()); });
        other->release();
    });
}

// A full-screen VM on a display that holds neither the Dock nor the menu bar leaves the Dock.
TEST_F(DuiKioskModeTest, ASecondaryDisplayWithoutDockOrMenuBarLeavesTheDock)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(false));
        document->documentTopology()->updatePrimaryWindowContentFrame(
            NSMakeRect(1400, 100, 640, 480));
        ASSERT_NO_FATAL_FAILURE(ShowFocused());
        ASSERT_EQ(kRight, controller->primaryWindow()->frame());
        EXPECT_EQ(kNormal, UIMode());

        // With the Dock at the bottom of that display, the Dock goes; the menu bar stays.
        recorder.setScreens({{kLeft, 1}, {kRight, 2, 60}});
        EXPECT_EQ(kNormal, UIMode()) << "the menu-bar screen is the first that reserves room";
    });
}

// Powering off while full screen restores the normal mode.
TEST_F(DuiKioskModeTest, PoweringOffRestoresTheNormalMode)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(true));
        ASSERT_NO_FATAL_FAILURE(ShowFocused());
        ASSERT_NE(kNormal, UIMode());
        vm->setPowerState(kOff, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOff; }));
        EXPECT_EQ(kNormal, UIMode());
    });
}

// Miniaturising a full-screen window brings the Dock and the menu bar back meanwhile and
// leaves both counters as they were.
TEST_F(DuiKioskModeTest, MiniaturisingReturnsTheDockAndMenuBarAndRestoresTheCounters)
{
    InChild([&] {
        ASSERT_NO_FATAL_FAILURE(Open(true));
        ASSERT_NO_FATAL_FAILURE(ShowFocused());
        const int fullScreen = UIMode();
        ASSERT_NE(kNormal, fullScreen);
        ModeLog log;
        log.Listen(Kiosk());
        auto *child = static_cast<DUIFullscreenBorderlessWindow *>(WindowOn(2));
        child->performMiniaturize(nullptr);
        EXPECT_TRUE(controller->primaryWindow()->isMiniaturized());
        ASSERT_GE(log.modes.size(), 4u);
        EXPECT_EQ(kNormal, log.modes[1]) << "both modes off before the window goes";
        EXPECT_EQ(0, Kiosk()->automaticModeRefCount());
        EXPECT_EQ(0, Kiosk()->manualModeRefCount());
        EXPECT_EQ(kNormal, UIMode()) << "no full-screen window has the focus";
    });
}

// In manual mode (the automatic mode off) kiosk mode holds without a running VM, here over
// the single-window controller: its window on the other display hides nothing; on the
// menu-bar screen, the Dock and the menu bar.
TEST_F(DuiKioskModeTest, ManualModeHoldsWithoutARunningVM)
{
    InChild([&] {
        document = new DUIDocument;
        auto *view = (new DUIViewController)->initWithDocument(document);
        document->setViewController(view);
        view->release();
        auto *single = (new DUIOldStyleFullScreenController)->init();
        single->setDocument(document);
        view->setFullScreenController(single);
        DUIDocumentKioskMode *kiosk = Kiosk();
        kiosk->disableAutomaticKioskMode();
        EXPECT_EQ(kNormal, UIMode()) << "no window to hide anything for";

        struct Case {
            NSRect frame;
            int mode;
        } cases[] = {
            {kRight, kNormal},
            {kLeft, TitleBarPref() ? kAllHidden : kAllHiddenAutoShowMenuBar},
        };
        for (const Case &c : cases) {
            auto *window = (new DUIFullScreenWindowController)->initWithFrame(c.frame);
            single->setPrimaryWindowController(window);
            window->release();
            EXPECT_EQ(c.mode, UIMode()) << c.frame.origin.x;
        }
        kiosk->exitKioskMode();
        EXPECT_EQ(kNormal, UIMode()) << "both modes off";
        kiosk->enterKioskMode();
        kiosk->enableAutomaticKioskMode();
        view->setFullScreenController(nullptr);
        single->setDocument(nullptr);
        single->release();
    });
}

// Screen fixtures a window server may report: while the guest's screens follow, every host
// window lies on the frame of a display that shows itself, and a set without such a display
// leaves no window.
TEST_F(DuiFullScreenTest, OddScreenFixturesPlaceNoWindowOffTheScreens)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    controller->showWindows();
    std::vector<NSScreenDescription> sixteen;
    for (unsigned i = 0; i < 16; i++) {
        sixteen.push_back({NSMakeRect(800.0 * (i % 4), 600.0 * (i / 4), 800, 600), 10 + i});
    }
    const struct {
        const char *name;
        std::vector<NSScreenDescription> screens;
        size_t windows;
    } cases[] = {
        {"a display of no size", {{kLeft, 1}, {NSMakeRect(1280, 0, 0, 0), 2}}, 2},
        {"overlapping displays", {{kLeft, 1}, {NSMakeRect(100, 100, 1280, 800), 2}}, 2},
        {"sixteen displays", sixteen, 16},
        {"every display a mirror", {{kLeft, 1, 0, 2}, {kLeft, 2, 0, 1}}, 0},
        {"none reported (the default display)", {}, 1},
        {"two again", kTwoDisplays, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.setScreens(c.screens);
        EXPECT_EQ(c.windows, controller->allHostWindows().size());
        for (NSWindow *w : controller->allHostWindows()) {
            bool onADisplay = false;
            for (NSScreen *s : NSScreen::screens()) {
                onADisplay = onADisplay || (s->mirrorOf() == 0 && w->frame() == s->frame());
            }
            EXPECT_TRUE(onADisplay) << w->frame().origin.x << "," << w->frame().origin.y;
        }
        EXPECT_EQ(c.windows != 0, controller->primaryWindow() != nullptr);
    }
    EXPECT_EQ(0, GuestScreenOn(1));
    EXPECT_EQ(1, GuestScreenOn(2));
}

namespace {

// A guest screen with only an origin and a primary flag: a suspended screen's picture.
NSObject *Guest(CGFloat x, CGFloat y, bool primary = false)
{
    auto *item = new DUIVMScreenshotItem;
    item->setRoot(NSMakePoint(x, y));
    item->setIsPrimary(primary);
    return item->autorelease();
}

}  // namespace

// Each sorted list starts at its primary index, moved back so that the shorter count fits:
// both at 0 for equal counts; the first given display, the first primary guest screen.
TEST_F(DuiFullScreenTest, TheMapPairsRunsStartingAtThePrimariesClampedToFit)
{
    recorder.setScreens({{NSMakeRect(1000, 0, 1000, 800), 2},
                         {NSMakeRect(0, 0, 1000, 800), 1},
                         {NSMakeRect(2000, 0, 1000, 800), 3}});
    const std::vector<NSScreen *> &given = NSScreen::screens();  // 2, 1, 3: sorted 1, 2, 3
    NSAutoreleasePool pool;
    NSObject *g0 = Guest(0, 0);
    NSObject *g1 = Guest(800, 0, true);
    NSObject *g2 = Guest(1600, 0);
    NSObject *below = Guest(0, 600);
    using Pairs = std::vector<std::pair<unsigned, NSObject *>>;
    const struct {
        const char *name;
        std::vector<NSScreen *> hosts;
        std::vector<id> guests;
        Pairs pairs;
    } cases[] = {
        {"equal counts start at 0",
         {given[0], given[1], given[2]},
         {g2, g0, g1},
         {{1, g0}, {2, g1}, {3, g2}}},
        {"one guest screen goes to the first given display", given, {g0}, {{2, g0}}},
        {"the run of displays moves back to fit",
         {given[2], given[0], given[1]},
         {g1, g0},
         {{2, g0}, {3, g1}}},
        {"one display shows the primary guest screen", {given[1]}, {g0, g1, g2}, {{1, g1}}},
        {"the run of guest screens moves back to fit",
         {given[1], given[0]},
         {g2, g1, g0},
         {{1, g1}, {2, g2}}},
        {"no primary guest screen counts as the first", {given[0]}, {below, g2}, {{2, below}}},
        {"no guest screens", given, {}, {}},
        {"no displays", {}, {g0}, {}},
    };
    auto *m = new DUIFullScreenMapper;
    for (const auto &c : cases) {
        Pairs got;
        for (const auto &[id, screen] : m->fullScreenMapWithHostScreens(c.hosts, c.guests)) {
            got.push_back({id, screen.get()});
        }
        EXPECT_EQ(c.pairs, got) << c.name;
    }
    m->release();
}

namespace {

class KeyCounter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &key, id) override { told[key]++; }
    std::map<std::string, int> told;
};

}  // namespace

// The single-window variant: one window over the union of the full-screen topology, made on
// the first showing, that snaps back when moved, asks the guest for the topology while the
// document is in full-screen mode, and closes the variant when it closes.
TEST_F(DuiFullScreenTest, TheSingleWindowVariantCoversTheTopologysUnion)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    auto *single = (new DUIOldStyleFullScreenController)->init();
    single->setDocument(document);
    KeyCounter counter;
    single->addObserver(&counter, "allHostWindows");
    EXPECT_TRUE(single->allHostWindows().empty());
    single->showWindows();
    ASSERT_EQ(1u, single->allHostWindows().size());
    NSWindow *window = single->allHostWindows()[0];
    EXPECT_EQ(NSMakeRect(0, 0, 2304, 800), window->frame());
    EXPECT_EQ(NSMakeRect(0, 0, 2304, 800), single->fullScreenFrame());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->canBecomeKeyWindow());
    single->showWindows();
    EXPECT_EQ(window, single->allHostWindows()[0]) << "made once";

    window->setFrameOrigin(NSMakePoint(40, 40));
    EXPECT_EQ(NSMakeRect(0, 0, 2304, 800), window->frame());

    ASSERT_TRUE(RunUntil([&] { return vm->fitGuestMgr()->canFitGuest(); }));
    recorder.setScreens(kTwoDisplays);
    ASSERT_TRUE(RunUntil([&] { return !TopologiesSent().empty(); }));
    EXPECT_EQ("mks setDisplayTopology #0001=0,0,1280,800 #0002=1280,32,1024,768",
              TopologiesSent().back());

    window->close();
    EXPECT_TRUE(single->allHostWindows().empty());
    EXPECT_EQ(2, counter.told["allHostWindows"]);
    single->removeObserver(&counter, "allHostWindows");
    single->setDocument(nullptr);
    single->release();
}
