// The VM window with the VM process stand-in: the window follows the guest screen's size, a
// user resize snaps to it, keeps its aspect ratio or asks the guest to fit, the status bar's
// memory per VM and its text, and the toolbar's power items.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "duiVMDevices.h"
#include "duiVMFitGuestMgr.h"
#include "duiVMLed.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "kxDocumentDelegate.h"
#include "kxVMSingleWindowController.h"
#include "kxVMSingleWindowStatusBar.h"
#include "kxVMStatusItemController.h"
#include "scriptedUser.h"
#include "vmDeviceMenuManager.h"
#include "vmHome.h"
#include "vmLedButtonCell.h"
#include "vmSeamworkConsoleWindowController.h"

namespace {

constexpr int kOn = 1;
constexpr int kOff = 2;
constexpr CGFloat kBar = KXVMSingleWindowController::kStatusBarHeight;

const NSScreenDescription kDisplay{NSMakeRect(0, 0, 1920, 1200), 1};
const char kGuest640[] = "ombrix.test.screen0=0:0:640:480:primary";
const char kCanFit[] = "ombrix.test.guestState1=guest/caps/resolutionSet=1";

class KXVMSingleWindowTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        recorder.setScreens({kDisplay});
    }
    void TearDown() override
    {
        CloseVM();
        recorder.setScreens({});
        VMHomeTest::TearDown();
    }
    // The document closed, the VM powered off and its face let go.
    void CloseVM()
    {
        Close();
        if (vm != nullptr) {
            if (vm->powerState() == kOn) {
                vm->setPowerState(kOff, false);
                RunUntil([&] { return vm->powerState() == kOff; });
            }
            RunUntil([&] { return ProcessGone(bundle); });
            NSUserDefaults::standardUserDefaults()->removeObjectForKey(
                (KXStatusBarHiddenDefaultPrefix + bundle.cfgPath).c_str());
            if (vm->adaptedVM() != nullptr) {
                delete vm->adaptedVM();
            }
        }
        NSRelease(vm);
        vm = nullptr;
    }
    void Open(std::vector<std::string> switches, const std::string &cfgLines = "")
    {
        CloseVM();
        bundle = MakeBundle("vm" + std::to_string(++bundles), cfgLines);
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        OpenDocument();
    }
    // A document on the VM and its window, 640 × 480 of content above the bar.
    void OpenDocument()
    {
        document = new DUIDocument;
        document->setVm(vm);
        if (delegated) {
            auto *delegate = (new KXDocumentDelegate)->initWithDocument(document);
            document->setDelegate(delegate);
            delegate->release();
        }
        controller = KXVMSingleWindowController::instanceForDocument(document);
        window = controller->window();
        window->setFrame(NSMakeRect(100, 300, 640, 480 + kBar), true);
        window->makeKeyAndOrderFront(nullptr);
    }
    void Close()
    {
        if (document != nullptr) {
            document->setVm(nullptr);
            document->actualClose();
            document->setDelegate(nullptr);
        }
        document = nullptr;
        controller = nullptr;
        window = nullptr;
    }
    // Turns the loop until done holds, for at most 20 seconds.
    bool Wait(const std::function<bool()> &done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        RunUntil([&] {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);  // the timers
            return done() || std::chrono::steady_clock::now() > limit;
        });
        return done();
    }
    void PowerOn()
    {
        vm->setPowerState(kOn, false);
        ASSERT_TRUE(Wait([&] { return vm->powerState() == kOn && vm->mks() != nullptr; }));
    }
    // The window server's draw pass, and the console's paint of what it asked for.
    void Draw()
    {
        controller->mksChrome()->setNeedsDisplay(true);
        recorder.drawPass(window);
        EXPECT_TRUE(Wait([&] {
            DUIMKSWindowViewCoordinator *c = controller->mksChrome()->mksWindowViewCoordinator();
            return c == nullptr || !c->redrawPending();
        }));
    }
    // The request the guest holds back times out, which clears the window's outstanding
    // request; the next one has the guest answer the held one.
    void AnswerHeldFit()
    {
        vm->fitGuestMgr()->fitGuest({NSMakeRect(0, 0, 800, 600)}, nullptr, nullptr, nullptr);
        EXPECT_TRUE(Wait([&] { return !controller->inFitGuest(); }));
        EXPECT_TRUE(Wait([&] {
            return vm->fitGuestMgr()->pendingFitGuestOperation() == nullptr &&
                   vm->fitGuestMgr()->fitGuestQueue().empty() &&
                   LoggedStarting(bundle, "fit request 1 held back: late done") == 1;
        }));
    }
    NSSize Content() const
    {
        return NSMakeSize(window->frame().size.width, window->frame().size.height - kBar);
    }
    NSSize Preferred() const { return controller->mksChrome()->preferredSize(); }
    // Writes a node of the VM's tree as another client of the database would.
    void SetVMNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (bundle.vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string Status() const { return controller->statusBarView()->status(); }
    std::string PowerAction(const char *identifier) const
    {
        NSToolbarItem *item = window->toolbar()->itemWithIdentifier(identifier);
        return item != nullptr && item->action() != nullptr ? sel_getName(item->action()) : "";
    }

    AppKitRecorder recorder;
    ScriptedUser user;
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;
    KXVMSingleWindowController *controller = nullptr;
    NSWindow *window = nullptr;
    int bundles = 0;
    bool delegated = false;  // the document has the application's delegate
};

// The guest's screen grows while the VM runs: the window's content takes its size, its top
// edge in place; a screen of no size leaves the window as it is.
TEST_F(KXVMSingleWindowTest, AGuestScreenOfNewSizeResizesTheWindowAZeroOneNever)
{
    struct Case {
        const char *batch;
        NSSize content;
    } cases[] = {
        {"screen/#0/size/width=800;screen/#0/size/height=600", {800, 600}},
        {"screen/#0/size/width=0;screen/#0/size/height=0", {640, 480}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.batch);
        ASSERT_NO_FATAL_FAILURE(
            Open({kGuest640, std::string("ombrix.test.screenBatch=") + c.batch}));
        window->setFrame(NSMakeRect(100, 300, 500, 400 + kBar), true);
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        const CGFloat top = window->frame().origin.y + window->frame().size.height;
        Draw();
        Draw();
        EXPECT_TRUE(Wait([&] { return Content() == c.content; }))
            << Content().width << " x " << Content().height << " preferred " << Preferred().width
            << " x " << Preferred().height;
        EXPECT_EQ(top, window->frame().origin.y + window->frame().size.height);
        EXPECT_NE(nullptr, window->screen());
    }
}

// A guest screen of 2^31 - 1 points a side fits the window to the screen it is on, whatever
// the displays: one, a display of no size first, or sixteen.
TEST_F(KXVMSingleWindowTest, AHugeGuestScreenLeavesTheWindowOnAScreen)
{
    std::vector<NSScreenDescription> sixteen;
    for (unsigned i = 0; i < 16; i++) {
        sixteen.push_back({NSMakeRect(1024.0 * i, 0, 1024, 768), i + 1});
    }
    const std::vector<std::vector<NSScreenDescription>> fixtures = {
        {kDisplay}, {{NSMakeRect(0, 0, 0, 0), 1}, {NSMakeRect(0, 0, 1280, 800), 2}}, sixteen};
    for (const auto &screens : fixtures) {
        SCOPED_TRACE(screens.size());
        recorder.setScreens(screens);
        ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.screen0=0:0:2147483647:2147483647:primary"}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        Draw();
        ASSERT_TRUE(Wait([&] { return Preferred().width > 1e9; }));
        NSScreen *screen = window->screen();
        ASSERT_NE(nullptr, screen);
        const NSRect area = screen->visibleFrame();
        const NSRect f = window->frame();
        EXPECT_TRUE(f.origin.x >= area.origin.x && f.origin.y >= area.origin.y &&
                    f.origin.x + f.size.width <= area.origin.x + area.size.width &&
                    f.origin.y + f.size.height <= area.origin.y + area.size.height)
            << f.origin.x << "," << f.origin.y << " " << f.size.width << " x " << f.size.height;
        EXPECT_GT(window->frame().size.width, 0);
    }
}

// Without the guest's fit capability every user size keeps the guest's 4:3, and a size within
// 25 points snaps to 640 × 480; with it the size is free but for the snap and, while the VM
// runs, a content within 0.03 of 4:3 that takes it exactly.
TEST_F(KXVMSingleWindowTest, AUserResizeSnapsToTheGuestOrKeepsItsAspectRatio)
{
    struct Case {
        bool canFit;
        NSSize proposedContent;
        NSSize content;
    } cases[] = {
        {false, {700, 600}, {700, 525}},            // reduced to 4:3
        {false, {655, 470}, {640, 480}},            // 626.7 × 470 snaps
        {false, {1000, 600}, {800, 600}},           // reduced to 4:3
        {true, {655, 470}, {640, 480}},             // the snap
        {true, {1000, 740}, {740 * 4.0 / 3, 740}},  // 1.351 is within 0.03 of 4:3
        {true, {1000, 600}, {1000, 600}},           // free
    };
    for (bool canFit : {false, true}) {
        SCOPED_TRACE(canFit ? "can fit" : "cannot fit");
        std::vector<std::string> switches = {kGuest640, "ombrix.test.fitAnswer1=silent"};
        if (canFit) {
            switches.push_back(kCanFit);
        }
        ASSERT_NO_FATAL_FAILURE(Open(switches));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        Draw();
        ASSERT_TRUE(Wait([&] { return Preferred() == NSMakeSize(640, 480); }));
        ASSERT_TRUE(Wait([&] { return vm->fitGuestMgr()->canFitGuest() == canFit; }));
        for (const Case &c : cases) {
            if (c.canFit != canFit) {
                continue;
            }
            SCOPED_TRACE(c.proposedContent.width);
            window->setFrame(NSMakeRect(100, 300, 640, 480 + kBar), true);
            user.liveResize(window,
                            {NSMakeSize(c.proposedContent.width, c.proposedContent.height + kBar)});
            EXPECT_NEAR(c.content.width, Content().width, 1e-6);
            EXPECT_NEAR(c.content.height, Content().height, 1e-6);
        }
        if (canFit) {
            AnswerHeldFit();
        }
    }
}

// With the capability the end of a live resize asks the guest for the chrome's bounds; while
// that request is unanswered further resizes ask nothing.
TEST_F(KXVMSingleWindowTest, AResizeSendsOneFitRequestAtATimeWithTheChromesBounds)
{
    ASSERT_NO_FATAL_FAILURE(Open({kGuest640, kCanFit, "ombrix.test.fitAnswer1=silent"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    Draw();
    ASSERT_TRUE(Wait([&] { return vm->fitGuestMgr()->canFitGuest(); }));
    const size_t before = LoggedStarting(bundle, "fit request");
    user.liveResize(window, {NSMakeSize(700, 500 + kBar), NSMakeSize(900, 500 + kBar)});
    EXPECT_TRUE(controller->inFitGuest());
    EXPECT_EQ(NSMakeRect(0, 0, 900, 500), controller->mksChrome()->bounds());
    ASSERT_TRUE(Wait([&] { return LoggedStarting(bundle, "fit request") == before + 1; }));
    window->setFrame(NSMakeRect(100, 300, 960, 540 + kBar), true);
    window->setFrame(NSMakeRect(100, 300, 1000, 560 + kBar), true);
    int passes = 0;
    RunUntil([&] { return ++passes > 300; });  // time for a second request, were one sent
    EXPECT_EQ(before + 1, LoggedStarting(bundle, "fit request"));
    EXPECT_TRUE(controller->inFitGuest());
    AnswerHeldFit();
}

// Hiding the bar gives its height back to the window (its top edge in place) unless the
// window is as tall as the screen's visible frame; the choice is kept under the VM's
// configuration path and a new window of the VM starts with it.
TEST_F(KXVMSingleWindowTest, TheHiddenStatusBarIsRememberedPerVMAndAScreenTallWindowKeepsItsFrame)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    NSMenuItem *item =
        (new NSMenuItem)->initWithTitle("", sel_registerName("toggleShowStatusBar:"), "");
    EXPECT_TRUE(controller->validateMenuItem(item));
    EXPECT_EQ("Hide Status Bar", item->title());

    controller->toggleShowStatusBar(nullptr);
    EXPECT_FALSE(controller->statusBarVisible());
    EXPECT_EQ(NSMakeRect(100, 300 + kBar, 640, 480), window->frame());
    EXPECT_EQ(NSMakeRect(0, 0, 640, 480), controller->mksChrome()->frame());
    const std::string key = KXStatusBarHiddenDefaultPrefix + bundle.cfgPath;
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey(key.c_str()));
    controller->validateMenuItem(item);
    EXPECT_EQ("Show Status Bar", item->title());
    item->release();

    Close();
    OpenDocument();  // the next start of the program
    EXPECT_FALSE(controller->statusBarVisible());
    EXPECT_TRUE(controller->statusBarView()->isHidden());
    const NSRect hidden = window->frame();
    controller->setStatusBarVisible(true);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->boolForKey(key.c_str()));
    EXPECT_EQ(NSMakeRect(hidden.origin.x, hidden.origin.y - kBar, hidden.size.width,
                         hidden.size.height + kBar),
              window->frame());

    const NSRect visible = NSScreen::screens()[0]->visibleFrame();
    window->setFrame(visible, true);
    controller->setStatusBarVisible(false);
    EXPECT_EQ(visible, window->frame());
    EXPECT_TRUE(controller->statusBarView()->isHidden());
    controller->setStatusBarVisible(true);  // constrained to the screen
    EXPECT_EQ(visible, window->frame());
    EXPECT_FALSE(controller->statusBarView()->isHidden());
}

// The guest tools' states the VM can report (a switch of `peers/rux`, none for the default)
// and the status text each gives while the guest does not hold input.
const struct ToolsStatus {
    const char *tools;
    const char *status;
} kToolsStatuses[] = {
    {"", "To direct input to this virtual machine, click inside the window or press \u2318-G"},
    {"ombrix.test.guestToolsStatus=noTools:unknown:notRunning:0:0",
     "Ombrix Tools is not installed. Choose the Virtual Machine > Install Ombrix Tools menu."},
    {"ombrix.test.guestToolsStatus=oldTools:unknown:running:1:1",
     "Ombrix Tools is out of date. Choose the Virtual Machine > Install Ombrix Tools menu."},
};

// The status text follows power and the guest tools' state; the suspend item follows power.
TEST_F(KXVMSingleWindowTest, TheStatusTextAndThePowerItemsFollowTheVM)
{
    for (const ToolsStatus &c : kToolsStatuses) {
        SCOPED_TRACE(c.tools);
        std::vector<std::string> switches = {kGuest640};
        if (*c.tools != '\0') {
            switches.push_back(c.tools);
        }
        ASSERT_NO_FATAL_FAILURE(Open(switches));
        EXPECT_EQ("", Status());
        EXPECT_EQ("vmPowerOn:", PowerAction("singleWindow.toolbar.power.suspend/resume"));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        EXPECT_TRUE(Wait([&] { return Status() == c.status; })) << Status();
        EXPECT_EQ(Status(), controller->statusBarView()->statusToolTip());
        EXPECT_TRUE(Wait([&] {
            return PowerAction("singleWindow.toolbar.power.suspend/resume") == "vmPowerSuspend:";
        }));
    }
}

// While the guest holds the keyboard and mouse the status names the keys that release them,
// before any tools or power text; once released the text the VM had comes back.
TEST_F(KXVMSingleWindowTest, WhileTheGuestHoldsInputTheStatusNamesTheKeysThatReleaseIt)
{
    for (const ToolsStatus &c : kToolsStatuses) {
        SCOPED_TRACE(c.tools);
        std::vector<std::string> switches = {kGuest640};
        if (*c.tools != '\0') {
            switches.push_back(c.tools);
        }
        ASSERT_NO_FATAL_FAILURE(Open(switches));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        DUIMKS *mks = vm->mks();
        ASSERT_TRUE(Wait([&] { return mks->present() && vm->canGrab(); }));
        ASSERT_TRUE(Wait([&] { return Status() == c.status; })) << Status();
        NSString *keys = DUIPrefs::sharedPrefs()->mksKeySequence();
        ASSERT_NE(nullptr, keys);
        ASSERT_FALSE(keys->UTF8String().empty());
        const std::string grabbed = "To return to your computer, press " + keys->UTF8String();

        mks->setGrabState(2);
        ASSERT_TRUE(Wait([&] { return mks->isGrabbed(); }));
        EXPECT_TRUE(Wait([&] { return Status() == grabbed; })) << Status();
        EXPECT_EQ(grabbed, controller->statusBarView()->statusToolTip());

        mks->setGrabState(0);
        ASSERT_TRUE(Wait([&] { return !mks->isGrabbed(); }));
        EXPECT_TRUE(Wait([&] { return Status() == c.status; })) << Status();
        EXPECT_EQ(c.status, controller->statusBarView()->statusToolTip());
    }
}

// The two power items by configuration and by what the VM goes through: power on, suspend,
// a busy spell (the suspend command is not available while it lasts) and suspend disabled in
// the configuration. The on/off item is one
// the user added to the toolbar.
TEST_F(KXVMSingleWindowTest, ThePowerItemsFollowTheActionsThePowerTypeAndSuspendDisabled)
{
    enum Event { kOpened, kPoweredOn, kSuspended, kBusyBegins, kBusyEnds };
    struct Shown {
        const char *action;  // of the suspend/resume item
        const char *label;
        const char *toolTip;
        const char *image;
        const char *onOffLabel;
        const char *onOffToolTip;
    };
    const Shown powerOn = {"vmPowerOn:",       "Power On",  "Power on this virtual machine",
                           "toolbar-power-on", "Power Off", "Power off this virtual machine"};
    const Shown suspend = {"vmPowerSuspend:",       "Suspend",   "Suspend this virtual machine",
                           "toolbar-power-suspend", "Power Off", "Power off this virtual machine"};
    const Shown resume = {"vmPowerOn:",       "Resume",    "Resume this virtual machine",
                          "toolbar-power-on", "Power Off", "Power off this virtual machine"};
    const Shown startUp = {
        "vmPowerOn:",       "Start Up",  "Start up this guest operating system",
        "toolbar-power-on", "Shut Down", "Shut down this guest operating system"};
    Shown softSuspend = suspend;
    softSuspend.onOffLabel = "Shut Down";
    softSuspend.onOffToolTip = "Shut down this guest operating system";
    struct Step {
        Event event;
        Shown shown;
    };
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        const char *cfg;
        std::vector<Step> steps;
    } cases[] = {
        {"hard", {}, "", {{kOpened, powerOn}, {kPoweredOn, suspend}, {kSuspended, resume}}},
        {"soft",
         {},
         "powerType.powerOn = \"soft\"\npowerType.powerOff = \"soft\"\n",
         {{kOpened, startUp}, {kPoweredOn, softSuspend}}},
        {"suspend disabled",
         {},
         "suspend.disabled = \"TRUE\"\n",
         {{kOpened, powerOn}, {kPoweredOn, powerOn}}},
        {"busy",
         {"ombrix.test.busy=40:1:Working"},
         "",
         {{kOpened, powerOn}, {kBusyBegins, powerOn}, {kBusyEnds, suspend}}},
    };
    std::vector<NSImage *> images;
    for (const char *name : {"toolbar-power-on", "toolbar-power-off", "toolbar-power-suspend"}) {
        auto *image = (new NSImage)->initWithSize(NSMakeSize(32, 32));
        image->setName(name);
        images.push_back(image);
    }
    const auto text = [](const Shown &s) {
        return std::string(s.action) + " | " + s.label + " | " + s.toolTip + " | " + s.image +
               " || " + s.onOffLabel + " | " + s.onOffToolTip + " | toolbar-power-off";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.switches, c.cfg));
        NSToolbar *toolbar = window->toolbar();
        toolbar->insertItem(controller->toolbarItemForItemIdentifier(
                                toolbar, "singleWindow.toolbar.power.on/off", true),
                            0);
        const auto shown = [&] {
            NSToolbarItem *item =
                toolbar->itemWithIdentifier("singleWindow.toolbar.power.suspend/resume");
            NSToolbarItem *onOff = toolbar->itemWithIdentifier("singleWindow.toolbar.power.on/off");
            if (item == nullptr || onOff == nullptr) {
                return std::string("no item");
            }
            const auto image = [](NSToolbarItem *i) {
                return i->image() != nullptr ? i->image()->name() : std::string("(none)");
            };
            return PowerAction("singleWindow.toolbar.power.suspend/resume") + " | " +
                   item->label() + " | " + item->toolTip() + " | " + image(item) + " || " +
                   onOff->label() + " | " + onOff->toolTip() + " | " + image(onOff) +
                   (onOff->action() == sel_registerName("vmPowerOff:") ? "" : " (not vmPowerOff:)");
        };
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.event);
            switch (step.event) {
                case kOpened:
                    break;
                case kPoweredOn:
                    ASSERT_NO_FATAL_FAILURE(PowerOn());
                    break;
                case kSuspended:
                    vm->setPowerState(3, false);
                    ASSERT_TRUE(Wait([&] { return vm->powerState() == 3; }));
                    break;
                case kBusyBegins:
                    ASSERT_NO_FATAL_FAILURE(PowerOn());
                    ASSERT_TRUE(Wait([&] { return vm->busy(); }));
                    break;
                case kBusyEnds:
                    ASSERT_NO_FATAL_FAILURE(SetVMNode("status/busy/cancel", "1"));
                    ASSERT_TRUE(Wait([&] { return !vm->busy(); }));
                    break;
            }
            EXPECT_TRUE(Wait([&] { return shown() == text(step.shown); })) << shown();
        }
    }
    for (NSImage *image : images) {
        image->release();
    }
}

// The default toolbar, its items aimed at the document, and the document delegate's way to
// the window controller.
TEST_F(KXVMSingleWindowTest, TheToolbarAndTheDocumentDelegatesWindow)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    std::vector<std::string> identifiers;
    for (NSToolbarItem *item : window->toolbar()->items()) {
        identifiers.push_back(item->itemIdentifier());
        if (item->action() != nullptr) {
            EXPECT_EQ(document, item->target()) << item->itemIdentifier();
            EXPECT_FALSE(item->paletteLabel().empty()) << item->itemIdentifier();
        }
    }
    EXPECT_EQ((std::vector<std::string>{
                  "singleWindow.toolbar.power.suspend/resume", NSToolbarSeparatorItemIdentifier,
                  "singleWindow.toolbar.snapshot.take", "singleWindow.toolbar.snapshot.rollback",
                  NSToolbarSeparatorItemIdentifier, "singleWindow.toolbar.settings.window",
                  NSToolbarFlexibleSpaceItemIdentifier, "singleWindow.toolbar.view.seamwork",
                  "singleWindow.toolbar.view.fullscreen"}),
              identifiers);
    NSToolbarItem *seamwork =
        window->toolbar()->itemWithIdentifier("singleWindow.toolbar.view.seamwork");
    EXPECT_EQ(3, seamwork->tag());
    EXPECT_EQ("Seamwork", seamwork->label());
    EXPECT_EQ(nullptr,
              controller->toolbarItemForItemIdentifier(window->toolbar(), "nothing", true));

    auto *delegate = (new KXDocumentDelegate)->initWithDocument(document);
    EXPECT_EQ(controller, delegate->singleWindowController());
    EXPECT_EQ(controller, delegate->singleWindowControllerCreateIfNeeded());

    // The Seamwork console by the selectors the Seamwork controller sends: none until asked
    // to make one, then the document's one.
    NSArgument console;
    ASSERT_TRUE(NSSendIfAnswered(delegate, "seamworkConsoleWindowController", {}, &console));
    EXPECT_EQ(nullptr, console.object);
    ASSERT_TRUE(
        NSSendIfAnswered(delegate, "seamworkConsoleWindowControllerCreateIfNeeded", {}, &console));
    auto *made = dynamic_cast<VMSeamworkConsoleWindowController *>(console.object);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, document->windowControllerForClass(VMSeamworkConsoleWindowController::Class()));
    ASSERT_TRUE(NSSendIfAnswered(delegate, "seamworkConsoleWindowController", {}, &console));
    EXPECT_EQ(made, console.object);
    EXPECT_EQ(made, delegate->seamworkConsoleWindowControllerCreateIfNeeded());
    delegate->release();
}

// The status bar's device buttons: a VM with a CD/DVD drive not connected at power on, its
// disk, two USB devices and shared folders.
class KXVMStatusBarTest : public KXVMSingleWindowTest {
protected:
    // Once the VM's job reaches the progress, an update of it leaves the indicator (shown
    // spinning for an earlier job) spinning with the tool tip, or hidden for none done.
    void ExpectTheIndicatorFor(int progress, const std::string &toolTip)
    {
        ASSERT_TRUE(Wait([&] { return vm->backgroundJobProgress() == progress; }))
            << vm->backgroundJobProgress();
        VMProgressIndicator *spinner = controller->statusBarView()->progressControl();
        spinner->startAnimation(nullptr);
        spinner->setHidden(false);
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIVMDidUpdateBackgroundJobNotification, vm);
        const bool spins = progress > 0;
        EXPECT_EQ(spins, spinner->isAnimating());
        EXPECT_EQ(!spins, spinner->isHidden());
        EXPECT_EQ(toolTip, spinner->toolTip());
    }
    void SetUp() override
    {
        KXVMSingleWindowTest::SetUp();
        delegated = true;
    }
    KXVMStatusItemController *Items() const
    {
        return controller->statusBarView()->statusItemsController();
    }
    std::vector<VMLedButtonCell *> Cells() const
    {
        std::vector<VMLedButtonCell *> cells;
        for (NSCell *cell : Items()->statusItemMatrix()->cells()) {
            cells.push_back(dynamic_cast<VMLedButtonCell *>(cell));
        }
        return cells;
    }
    VMLedButtonCell *CellNamed(NSString *imageName) const
    {
        for (VMLedButtonCell *cell : Cells()) {
            if (imageName != nullptr && cell->imageName() == imageName->UTF8String()) {
                return cell;
            }
        }
        return nullptr;
    }
    VMLedButtonCell *CellOf(const char *key) const
    {
        return CellNamed(
            vm->devices()->deviceForKey(NSString::stringWithUTF8String(key))->statusBarImageName());
    }
};

const char kDrive[] =
    "ide1:0.present = \"TRUE\"\n"
    "ide1:0.deviceType = \"cdrom-image\"\n"
    "ide1:0.fileName = \"disc.iso\"\n"
    "ide1:0.startConnected = \"FALSE\"\n";

// Without USB devices or devices with pictures the row still holds the shared-folder button.
TEST_F(KXVMStatusBarTest, TheSharedFolderButtonIsAlwaysThere)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    ASSERT_NE(nullptr, Items());
    EXPECT_EQ(Items()->statusItemMatrix(), controller->statusBarView()->statusItemsView());
    EXPECT_EQ(controller->statusBarView(), Items()->statusItemMatrix()->superview());
    ASSERT_FALSE(Cells().empty());
    VMLedButtonCell *last = Cells().back();
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(vm->sharedFolders()->statusBarImageName()->UTF8String(), last->imageName());
    EXPECT_EQ("Configure this virtual machine's shared folders.", last->toolTip());
    // The row ends 20 points from the bar's right edge, the indicator and text before it.
    KXVMSingleWindowStatusBar *bar = controller->statusBarView();
    const NSRect row = Items()->statusItemMatrix()->frame();
    EXPECT_EQ(std::trunc(bar->bounds().size.width - 20.0), row.origin.x + row.size.width);
    EXPECT_EQ(-3.0, row.origin.y);
    EXPECT_EQ(NSMakeSize(kBar + 2.0, kBar), Items()->statusItemMatrix()->cellSize());
    const NSRect spinner = bar->progressControl()->frame();
    EXPECT_EQ(row.origin.x - 5.0, spinner.origin.x + spinner.size.width);
    EXPECT_EQ(8.0, bar->statusField()->frame().origin.x);
    EXPECT_EQ(spinner.origin.x - 5.0, bar->statusField()->frame().size.width);
}

// USB buttons come first, in the reverse of the USB menu's order, then the devices with a
// picture and a menu, then shared folders; each menu opens under a disabled heading repeating
// its title. A device without LED shows connected (1) when it is, or when it connects at power
// on while the VM is off, else disconnected (2).
TEST_F(KXVMStatusBarTest, USBButtonsInReverseMenuOrderThenDevicesEachMenuUnderAHeading)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.usb1=Stick:1-2:0:0:connected:3:A stick",
                                  "ombrix.test.usb2=Reader:1-3:0:0:disconnected:0:A reader"},
                                 kDrive));
    ASSERT_NE(nullptr, CellOf("ide1:0"));
    EXPECT_EQ(VMLedButtonCell::kDisconnected,
              CellOf("ide1:0")->ledState());  // off, not at power on
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    VMDeviceMenuManager *menus =
        static_cast<KXDocumentDelegate *>(document->delegate())->deviceMenuManager();
    ASSERT_TRUE(Wait([&] { return menus->usbMenu() != nullptr && Cells().size() >= 4; }));
    std::vector<std::string> usbTitles;
    for (NSMenuItem *item : menus->usbMenu()->submenu()->itemArray()) {
        if (menus->vmItemForRepresentedObject(item->representedObject()) != nullptr) {
            usbTitles.insert(usbTitles.begin(), item->title());
        }
    }
    ASSERT_EQ(2u, usbTitles.size());
    const std::vector<VMLedButtonCell *> cells = Cells();
    std::vector<std::string> titles;
    for (VMLedButtonCell *cell : cells) {
        ASSERT_NE(nullptr, cell);
        ASSERT_NE(nullptr, cell->menu());
        const std::vector<NSMenuItem *> &items = cell->menu()->itemArray();
        ASSERT_GE(items.size(), 2u) << cell->imageName();
        EXPECT_EQ(cell->menu()->title(), items[0]->title());
        EXPECT_STREQ("nonexistentSelector:", sel_getName(items[0]->action()));
        EXPECT_FALSE(items[0]->isEnabled());
        EXPECT_EQ("", items[0]->keyEquivalent());
        titles.push_back(cell->menu()->title());
    }
    EXPECT_EQ(usbTitles, std::vector<std::string>(titles.begin(), titles.begin() + 2));
    VMLedButtonCell *drive = CellOf("ide1:0");
    ASSERT_NE(nullptr, drive);
    EXPECT_NE(cells.end(), std::find(cells.begin() + 2, cells.end(), drive));
    EXPECT_EQ(VMLedButtonCell::kDisconnected, drive->ledState());  // on, not connected
    EXPECT_NE(std::string::npos, drive->toolTip().find("Configure this virtual machine's \""));
    EXPECT_EQ(vm->sharedFolders()->statusBarImageName()->UTF8String(), cells.back()->imageName());
}

// The disk's button follows its LED, which the VM process's nodes drive; a destroyed LED is
// no longer observed and its button shows the disk's connection state until the new list.
TEST_F(KXVMStatusBarTest, ButtonLedsFollowTheLedNodesAndADestroyedLedFallsBack)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.ledDev1=ide0:0:on"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    DUIVMLed *led = nullptr;
    ASSERT_TRUE(Wait([&] {
        led = vm->ledMgr() != nullptr
                  ? vm->ledMgr()->ledForDeviceKey(NSString::stringWithUTF8String("ide0:0"))
                  : nullptr;
        return led != nullptr && Items()->observedLeds().count(led) == 1;
    }));
    VMLedButtonCell *disk = CellOf("ide0:0");
    ASSERT_NE(nullptr, disk);
    // A cell without fading pictures shows activity as idle.
    const auto shown = [&](int state) {
        return state == VMLedButtonCell::kActive && !disk->canTransition() ? VMLedButtonCell::kIdle
                                                                           : state;
    };
    EXPECT_EQ(shown(led->state()), disk->ledState());
    for (int state :
         {VMLedButtonCell::kDisconnected, VMLedButtonCell::kActive, VMLedButtonCell::kIdle}) {
        led->setState(state);
        EXPECT_EQ(shown(state), disk->ledState());
    }
    disk->retain();
    led->retain();
    vm->adaptedVM()->devicesChanged.emit();
    EXPECT_EQ(0u, Items()->observedLeds().count(led));
    DUIVMDeviceProxy *device =
        vm->devices()->deviceForKey(NSString::stringWithUTF8String("ide0:0"));
    const int connection = device != nullptr && device->isConnected()
                               ? VMLedButtonCell::kIdle
                               : VMLedButtonCell::kDisconnected;
    EXPECT_EQ(connection, disk->ledState());
    led->setState(connection == VMLedButtonCell::kIdle ? VMLedButtonCell::kDisconnected
                                                       : VMLedButtonCell::kIdle);
    EXPECT_EQ(connection, disk->ledState());  // no longer followed
    disk->release();
    led->release();
}

// Garbage in the keys of the LED nodes the VM process publishes: empty, undecodable, 10 KiB
// long, format directives, a path, the disk's key with more after it. Only the disk's own
// key drives its LED; with any other the LED keeps its initial state and the button shows it.
// (The database refuses a state that is not one of the process's words, so that none reaches
// the LEDs.) Nothing crashes and the window stays on the screen.
TEST_F(KXVMStatusBarTest, GarbageLedKeysLeaveTheButtonInAStateItCanShow)
{
    struct Case {
        const char *what;
        std::string key;
        int shown;  // the disk's LED and button state
    } cases[] = {
        {"the disk's key", "ide0:0", VMLedButtonCell::kDisconnected},
        {"empty", "", VMLedButtonCell::kIdle},
        {"undecodable", "ide0:0\xc3\x28\xff\xfe", VMLedButtonCell::kIdle},
        {"10 KiB", std::string(10 * 1024, 'x'), VMLedButtonCell::kIdle},
        {"format directives", "%s%n%x%%", VMLedButtonCell::kIdle},
        {"a path", "ide0:0/state/", VMLedButtonCell::kIdle},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.ledDev1=" + c.key + ":disconnected"}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(
            Wait([&] { return Get(bundle.vmRoot + "led/dev/#dev1/state") == "disconnected"; }));
        // The list rebuilt with the nodes in place.
        vm->adaptedVM()->devicesChanged.emit();
        for (int i = 0; i < 3; i++) {
            AwaitLoopPass();
        }
        DUIVMLed *led =
            vm->ledMgr() != nullptr
                ? vm->ledMgr()->ledForDeviceKey(NSString::stringWithUTF8String("ide0:0"))
                : nullptr;
        VMLedButtonCell *disk = CellOf("ide0:0");
        ASSERT_NE(nullptr, led);
        ASSERT_NE(nullptr, disk);
        EXPECT_EQ(1u, Items()->observedLeds().count(led));
        EXPECT_EQ(c.shown, led->state());
        EXPECT_EQ(c.shown, disk->ledState());
        EXPECT_TRUE(NSIntersectsRect(window->frame(), kDisplay.frame));
    }
}

// A background job spins the indicator with its description and percent in the tooltip;
// 0 % or less stops and hides it. (The model announces a job on its changes, not when
// it first appears: the test announces it once the VM reports it.)
TEST_F(KXVMStatusBarTest, ABackgroundJobSpinsTheIndicatorWithItsPercent)
{
    struct Case {
        const char *job;
        int progress;
        const char *toolTip;
    } cases[] = {
        {"ombrix.test.job1=37:0:Shrinking", 37, "Shrinking... 37% (37 % complete)"},
        {"ombrix.test.job1=0:0:Shrinking", 0, ""},
        {"ombrix.test.job1=-5:1:Shrinking", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        ASSERT_NO_FATAL_FAILURE(Open({c.job}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_NO_FATAL_FAILURE(ExpectTheIndicatorFor(c.progress, c.toolTip));
    }
}

// Job percents at the ends of an int and a description holding format directives: the
// indicator is hidden for none done, else it spins with a percent of at most 100 and the
// text as written.
TEST_F(KXVMStatusBarTest, JobPercentsAtTheEndsOfAnIntLeaveTheIndicatorHiddenOrInRange)
{
    struct Case {
        const char *job;
        const char *node;  // the progress node as the VM process wrote it
        int progress;
        const char *toolTip;
    } cases[] = {
        {"ombrix.test.job1=-2147483648:0:Shrinking", "-2147483648", 0, ""},
        {"ombrix.test.job1=2147483647:0:Shrinking", "2147483647", 100,
         "Shrinking... 100% (100 % complete)"},
        {"ombrix.test.job1=37:0:%s%n%x%%", "37", 37, "%s%n%x%%... 37% (37 % complete)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job);
        ASSERT_NO_FATAL_FAILURE(Open({c.job}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        const std::string node = bundle.vmRoot + "rux/backgroundJob/#1/progress";
        ASSERT_TRUE(Wait([&] { return Get(node) == c.node; })) << Get(node);
        ASSERT_NO_FATAL_FAILURE(ExpectTheIndicatorFor(c.progress, c.toolTip));
    }
}

}  // namespace
