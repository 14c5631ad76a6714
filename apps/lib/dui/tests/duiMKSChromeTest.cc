// The console chrome and its elements with the VM process stand-in: what a chrome shows for
// each state of its VM and its settings, the overlay window of the inline progress, the
// suspend hand-over from the live screens to the suspend screenshots, the live screens' order
// and views, and the PNG files a drag of the screens promises.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitDrag.h"
#include "appKitImage.h"
#include "appKitRecorder.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "cuiGlobal.h"
#include "cuiVMPowerDUDO.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSChromeElementMKSView.h"
#include "duiMKSChromeElementPlayButton.h"
#include "duiMKSChromeElementProgress.h"
#include "duiMKSChromeElementScreenshot.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSView.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiProgress.h"
#include "duiVMScreenshot.h"
#include "foundationNotificationCenter.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmFileNames.h"
#include "vmHome.h"
#include "vmImageView.h"

namespace {

using ombrix::test::ReadFile;

// Power states as setPowerState takes them and powerState reports them.
constexpr int kOn = 1;
constexpr int kOff = 2;
constexpr int kSuspended = 3;

// Counts the notifications it hears, by name.
class Listener : public NSObject {
public:
    // The notification centre calls by selector name, so the C++ class registers "heard:" with a
    // lambda that takes the notification out of the invocation's first argument. The static local
    // gives all instances the same class record, which classInfo hands out as well.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiMKSChromeTestListener", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<Listener *>(self)->heard.push_back(
                      static_cast<NSNotification *>(inv.arguments()[0].object)->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The object narrows the registration to one sender, so a second chrome's notifications would
    // not be counted.
    void Listen(const char *name, id object)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("heard:"), name,
                                                           object);
    }
    // A listener lives on the stack of its test. It must leave the centre before its memory goes,
    // or a later post would call into a dead object.
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> heard;
};

// Remembers the power-on actions that reach it.
class PowerOnCatcher : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiMKSChromeTestPowerOnCatcher", &NSObject::Class(),
                                      {{"vmPowerOn:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<PowerOnCatcher *>(self)->powerOns++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int powerOns = 0;
};

// Returns the chrome's first element of the wanted type, or null. Elements stay in the chrome's
// list while closed, so a test can fetch one and ask whether it is open. The pointer is borrowed
// and must not be released.
template <class T>
T *Element(DUIMKSChrome *chrome)
{
    for (DUIMKSChromeElement *e : chrome->chromeElements()) {
        if (auto *t = dynamic_cast<T *>(e)) {
            return t;
        }
    }
    return nullptr;
}

// Holds one VM with its document, window and chrome. A test calls Open first, then PowerOn or
// Suspend if it needs that state, then MakeChrome and Draw; the elements do not open before the
// first draw.
class DuiMKSChromeTest : public VMHomeTest {
protected:
    // Takes things down from the outside in: the chrome leaves its window, the window goes, the
    // document lets go of the VM, and the VM is released last. The null checks cover a test that
    // stopped before it had made everything.
    void TearDown() override
    {
        if (chrome != nullptr) {
            chrome->removeFromSuperview();
            chrome->release();
        }
        NSRelease(window);
        if (document != nullptr) {
            // The VM is detached before the document closes because it is still needed below, to
            // be powered off and waited for.
            document->setVm(nullptr);
            document->actualClose();
        }
        if (vm != nullptr) {
            // A suspended or powered-off VM needs no request. The results of these waits are not
            // asserted, so a VM that hangs still gets to the releases that follow.
            if (vm->powerState() == kOn) {
                vm->setPowerState(kOff, false);
                RunUntil([&] { return vm->powerState() == kOff; });
            }
            RunUntil([&] { return ProcessGone(bundle); });
            // The adapted VM is deleted by hand once its process has gone, while the face object
            // is still held; releasing the face first would leave no way to reach it.
            if (vm->adaptedVM() != nullptr) {
                delete vm->adaptedVM();
            }
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    void Open(std::vector<std::string> switches, const std::string &cfgLines = "")
    {
        bundle = MakeBundle("vm1", cfgLines);
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        document = new DUIDocument;
        document->setVm(vm);
    }
    // The state and the mks object are waited for together, since a chrome made with the state
    // alone could find no live screens to bind. An ASSERT in a helper leaves just the helper,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void PowerOn()
    {
        vm->setPowerState(kOn, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOn && vm->mks() != nullptr; }));
    }
    // Goes through a real power-on first. The state is reached before the process has ended, so
    // the process is waited for separately.
    void Suspend()
    {
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        vm->setPowerState(kSuspended, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kSuspended; }));
        ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
    }
    // A chrome of 400 x 300 in a window, not drawn yet.
    void MakeChrome(const std::function<void(DUIMKSChrome *)> &configure = nullptr)
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(100, 100, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
        chrome = (new DUIMKSChrome)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        // The settings are applied before the document and the window are attached, so the
        // chrome's first draw already sees them. A test that changes a setting later is checking
        // the live update instead.
        if (configure) {
            configure(chrome);
        }
        chrome->setDocument(document);
        window->contentView()->addSubview(chrome);
    }
    // The window server's draw pass, and the console's paint of what it asked for.
    void Draw()
    {
        // Marking the chrome dirty gives the draw pass something to do. The console then paints
        // asynchronously, so the wait lasts until the coordinator has no redraw pending; a chrome
        // without a coordinator has nothing to wait for.
        chrome->setNeedsDisplay(true);
        recorder.drawPass(window);
        EXPECT_TRUE(RunUntil([&] {
            DUIMKSWindowViewCoordinator *c = chrome->mksWindowViewCoordinator();
            return c == nullptr || !c->redrawPending();
        }));
    }
    // The class names of the chrome's subviews, bottom first.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> names;
        for (NSView *v : chrome->subviews()) {
            names.push_back(v->classInfo().name());
        }
        return names;
    }
    // Null while the screenshot element has no image view. Tests that follow a suspend therefore
    // wait for a cell before they look at its images.
    VMImageCell *Cell() const
    {
        auto *e = Element<DUIMKSChromeElementScreenshot>(chrome);
        return e->imageView() != nullptr ? e->imageView()->cell() : nullptr;
    }
    DUIMKSChromeElementMKSView *Live() const { return Element<DUIMKSChromeElementMKSView>(chrome); }

    AppKitRecorder recorder;
    ScriptedUser user;
    Bundle bundle;
    // These raw pointers are references the fixture must give up itself; TearDown does so in a
    // fixed order that member destruction would not provide.
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;
    NSWindow *window = nullptr;
    DUIMKSChrome *chrome = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(DuiMKSChromeTest, ANeverDrawnChromeHasNoViewsItsFirstDrawOpensTheWantedElements)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    MakeChrome([](DUIMKSChrome *c) { c->setCanShowPlayButton(true); });
    EXPECT_FALSE(chrome->isOpen());
    EXPECT_TRUE(chrome->subviews().empty());
    Draw();
    EXPECT_TRUE(chrome->isOpen());
    EXPECT_EQ((Names{"VMImageView", "DUIScreenPlayButton"}), Shown());
    // A 75 x 75 button centred in 400 x 300 would start at 162.5, 112.5; both are rounded up to
    // whole points.
    EXPECT_EQ(NSMakeRect(163, 113, 75, 75),
              Element<DUIMKSChromeElementPlayButton>(chrome)->playButton()->frame());
}

// Primary or not, a powered-off VM shows its placeholder; only a primary chrome the button.
TEST_F(DuiMKSChromeTest, APoweredOffVMShowsThePlayButtonOnlyOnAPrimaryChrome)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    MakeChrome([](DUIMKSChrome *c) {
        c->setCanShowPlayButton(true);
        c->setIsPrimary(false);
    });
    Draw();
    EXPECT_EQ((Names{"VMImageView"}), Shown());
    // The chrome is already open, so each change of a setting adds or removes the button at once,
    // with no draw in between.
    chrome->setIsPrimary(true);
    EXPECT_EQ((Names{"VMImageView", "DUIScreenPlayButton"}), Shown());
    chrome->setCanShowPlayButton(false);
    EXPECT_EQ((Names{"VMImageView"}), Shown());
}

TEST_F(DuiMKSChromeTest, LeavingTheWindowClosesEveryElementAndDropsTheCoordinator)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    MakeChrome();
    Draw();
    ASSERT_EQ((Names{"DUIMKSParentView"}), Shown());
    ASSERT_EQ(1u, Live()->mksViews().size());
    DUIMKSView *view = Live()->mksViews()[0];
    EXPECT_EQ(vm->mks(), view->mks());
    ASSERT_NE(nullptr, chrome->mksWindowViewCoordinator());
    EXPECT_TRUE(chrome->mksWindowViewCoordinator()->viewIsRegistered(view));
    EXPECT_EQ(NSWindowSharingReadWrite, window->sharingType());

    // Closing removes the views and not the element objects, so Live() can still be asked
    // afterwards and reports an empty list.
    chrome->removeFromSuperview();
    EXPECT_FALSE(chrome->isOpen());
    EXPECT_TRUE(chrome->subviews().empty());
    EXPECT_TRUE(Live()->mksViews().empty());
    EXPECT_EQ(nullptr, chrome->mksWindowViewCoordinator());

    // Being back in a window is not enough. The views and the coordinator return with the next
    // draw, just as for a chrome that was not drawn before.
    window->contentView()->addSubview(chrome);
    EXPECT_TRUE(chrome->subviews().empty());
    Draw();
    EXPECT_EQ((Names{"DUIMKSParentView"}), Shown());
    EXPECT_EQ(1u, Live()->mksViews().size());
    EXPECT_NE(nullptr, chrome->mksWindowViewCoordinator());
}

// A blocking progress over a running VM lies in the overlay window, which follows the window
// and goes with the progress.
TEST_F(DuiMKSChromeTest, ABlockingProgressOverLiveScreensLiesInTheOverlayWindow)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    MakeChrome([](DUIMKSChrome *c) { c->setCanShowInlineProgress(true); });
    Listener heard;
    heard.Listen(DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION, chrome);
    heard.Listen(DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION, chrome);
    Draw();
    EXPECT_EQ(nullptr, chrome->childWindow());

    // The first argument makes the progress a blocking one. The text is set before the progress is
    // added, so the first view made for it already shows that text.
    auto *progress = (new DUIProgressCustom)->initWithBlocking(true, false);
    progress->setText(NSString::stringWithUTF8String("Resuming..."));
    vm->progressMgr()->addProgress(progress);
    ASSERT_TRUE(RunUntil([&] { return chrome->childWindow() != nullptr; }));
    NSWindow *overlay = chrome->childWindow();
    EXPECT_EQ(window, overlay->parentWindow());
    EXPECT_FALSE(overlay->isOpaque());
    EXPECT_FALSE(overlay->hasShadow());
    // The chrome fills the content area of a window placed at 100, 100, so the overlay takes the
    // same origin and the chrome's size, in screen coordinates.
    EXPECT_EQ(NSMakeRect(100, 100, 400, 300), overlay->frame());
    ASSERT_EQ(1u, overlay->contentView()->subviews().size());
    auto *backdrop =
        dynamic_cast<DUIProgressBackgroundView *>(overlay->contentView()->subviews()[0]);
    ASSERT_NE(nullptr, backdrop);
    auto *element = Element<DUIMKSChromeElementProgress>(chrome);
    ASSERT_NE(nullptr, element->progressViewController());
    // The nesting is overlay content view, then backdrop, then progress view. The chrome's own
    // subviews, checked below, still hold nothing but the live screens.
    EXPECT_EQ(backdrop, element->progressViewController()->view()->superview());
    EXPECT_EQ("Resuming...", element->progressViewController()->progress()->text()->UTF8String());
    EXPECT_EQ((Names{"DUIMKSParentView"}), Shown());
    EXPECT_EQ((Names{DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION}), heard.heard);

    window->setFrameOrigin(NSMakePoint(300, 250));
    EXPECT_EQ(NSMakeRect(300, 250, 400, 300), overlay->frame());
    // A resize of the chrome lays the backdrop and the progress out in the resized overlay.
    chrome->setFrame(NSMakeRect(0, 0, 200, 100));
    // The origin stays where the window was moved to and the size follows the chrome.
    EXPECT_EQ(NSMakeRect(300, 250, 200, 100), overlay->frame());
    EXPECT_EQ(NSMakeRect(0, 0, 200, 100), backdrop->frame());
    // The progress sits 12 % of the chrome's height above the bottom: 12 for a height of 100,
    // where 300 would give 36.
    EXPECT_EQ(12, element->progressViewController()->view()->frame().origin.y);

    progress->setDone();
    ASSERT_TRUE(RunUntil([&] { return chrome->childWindow() == nullptr; }));
    EXPECT_TRUE(window->childWindows().empty());
    EXPECT_EQ(nullptr, element->progressViewController());
    EXPECT_EQ(DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION, heard.heard.back());
    progress->release();
}

// From the suspend request until the suspend screenshots arrive the live views stay, unbound;
// the screenshots come in before the live views go, so no pass shows nothing.
TEST_F(DuiMKSChromeTest, ASuspendKeepsTheLastLivePictureUntilTheScreenshotsReplaceIt)
{
    // The 300 ms delay keeps the suspend going long enough for the time between the request and
    // the screenshots to be observed.
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.suspendScreens=1", "ombrix.test.slowSuspendMs=300",
                                  "ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    MakeChrome();
    Draw();
    ASSERT_EQ((Names{"DUIMKSParentView"}), Shown());
    DUIMKSView *view = Live()->mksViews()[0];
    DUIMKSWindowViewCoordinator *coordinator = chrome->mksWindowViewCoordinator();
    // The chrome may drop its coordinator during the suspend. The extra reference keeps the object
    // valid for the registration check below and is given back right after it.
    coordinator->retain();

    vm->setPowerState(kSuspended, false);
    ASSERT_TRUE(RunUntil([&] { return chrome->suspendScreenshotPending(); }));
    EXPECT_EQ((Names{"DUIMKSParentView"}), Shown());
    EXPECT_EQ(nullptr, view->mks());
    EXPECT_FALSE(coordinator->viewIsRegistered(view));
    coordinator->release();

    // The condition is evaluated again and again while the wait runs, so it doubles as a probe:
    // once the chrome was seen without a subview, blank stays true, even if the next pass shows
    // something.
    bool blank = false;
    ASSERT_TRUE(RunUntil([&] {
        blank = blank || chrome->subviews().empty();
        return !chrome->suspendScreenshotPending();
    }));
    EXPECT_FALSE(blank);
    EXPECT_EQ(kSuspended, vm->powerState());
    EXPECT_EQ((Names{"VMImageView"}), Shown());
    EXPECT_FALSE(Live()->isOpen());
    ASSERT_NE(nullptr, Cell());
    // suspendScreens=1 gives two screenshots, so the 1 is a switch and not a number of screens.
    EXPECT_EQ(2u, Cell()->images().size());
}

// The VM's own power back-end, whose request the test may script: a suspend pending, then
// the request ended with the VM still on, as a VM process that refuses the suspend leaves it.
class ScriptedRequestPower : public cui::VMPower {
public:
    // Builds a second back-end on the same VM path and passes every call to it. Just IsChanging
    // and GetRequestedState look at the scripted value, so the state that is reported stays the
    // real one.
    explicit ScriptedRequestPower(cui::VM *vm)
        : mReal(std::make_unique<cui::VMPowerDUDO>(cui::NewCtx(), vm->GetDUDOPath()))
    {
    }
    bool CanPowerOn() override { return mReal->CanPowerOn(); }
    bool CanPowerOff() override { return mReal->CanPowerOff(); }
    bool CanReset() override { return mReal->CanReset(); }
    bool CanSuspend() override { return mReal->CanSuspend(); }
    int GetState() override { return mReal->GetState(); }
    // This has to agree with GetRequestedState: a non-zero scripted request counts as a change in
    // progress, and setting it back to 0 ends both at once.
    bool IsChanging() override { return requested != 0 || mReal->IsChanging(); }
    int GetRequestedState() override
    {
        return requested != 0 ? requested : mReal->GetRequestedState();
    }
    void SetPowerOptions(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        mReal->SetPowerOptions(abort, done);
    }
    void DoPowerOp(int op, int option, bool startPaused, const cui::AbortSlot &abort,
                   const cui::DoneSlot &done) override
    {
        mReal->DoPowerOp(op, option, startPaused, abort, done);
    }
    void GetScreenshot(const cui::AbortSlot &abort, const cui::ScreenshotsSlot &done) override
    {
        mReal->GetScreenshot(abort, done);
    }
    int requested = 0;  // 0: the real back-end's request

private:
    std::unique_ptr<cui::VMPowerDUDO> mReal;
};

// A suspend refused once the live views were handed over ends the hand-over: no screenshot
// comes, so the same views are bound and registered again and nothing else is shown.
TEST_F(DuiMKSChromeTest, ARefusedSuspendBindsTheLiveViewsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    auto power = std::make_unique<ScriptedRequestPower>(vm->adaptedVM());
    // The VM takes ownership of the back-end, so a plain pointer is kept to script it with. It is
    // valid as long as the VM keeps this back-end.
    ScriptedRequestPower *scripted = power.get();
    vm->adaptedVM()->SetPower(std::move(power));
    // The new back-end has to report the VM as on before the chrome is made, or the chrome might
    // not open its live views.
    ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOn; }));
    MakeChrome();
    Draw();
    ASSERT_EQ((Names{"DUIMKSParentView"}), Shown());
    DUIMKSView *view = Live()->mksViews()[0];
    DUIMKSWindowViewCoordinator *coordinator = chrome->mksWindowViewCoordinator();
    ASSERT_NE(nullptr, view->mks());
    ASSERT_TRUE(coordinator->viewIsRegistered(view));
    // Changing the scripted field notifies nobody. This sends the key-value pair that observers of
    // the transition wait for; will and did belong together.
    auto told = [&] {
        vm->willChangeValueForKey("isPowerStateTransitioning");
        vm->didChangeValueForKey("isPowerStateTransitioning");
    };

    // First half: a suspend seems to be under way, so the views are unbound. The observers run
    // inside told(), which is why the effects are checked straight away with no wait.
    scripted->requested = kSuspended;
    told();
    ASSERT_TRUE(chrome->suspendScreenshotPending());
    EXPECT_EQ(nullptr, view->mks());
    EXPECT_FALSE(coordinator->viewIsRegistered(view));

    scripted->requested = 0;
    told();
    EXPECT_FALSE(chrome->suspendScreenshotPending());
    EXPECT_EQ((Names{"DUIMKSParentView"}), Shown());
    ASSERT_EQ(1u, Live()->mksViews().size());
    // The very same view object must be bound again; a new one would lose the last picture it had
    // painted.
    EXPECT_EQ(view, Live()->mksViews()[0]);
    EXPECT_NE(nullptr, view->mks());
    EXPECT_TRUE(coordinator->viewIsRegistered(view));
}

// The resume's blocking progress opens over the screenshot while the VM is still suspended and
// keeps that place; nothing is left of it when it ends.
TEST_F(DuiMKSChromeTest, AResumeShowsItsProgressUntilItEnds)
{
    ASSERT_NO_FATAL_FAILURE(
        Open({"ombrix.test.suspendScreens=1", "ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(Suspend());
    MakeChrome([](DUIMKSChrome *c) { c->setCanShowInlineProgress(true); });
    Draw();
    auto *element = Element<DUIMKSChromeElementProgress>(chrome);
    bool shown = false;
    vm->setPowerState(kOn, false);
    // The progress may come and go inside this wait, so its sighting is latched in the condition.
    // The end needs three things at once: the VM on, no blocking progress left, and the live
    // element open. The power state alone can be reached earlier.
    ASSERT_TRUE(RunUntil([&] {
        shown = shown || element->progressViewController() != nullptr;
        return vm->powerState() == kOn && DUIVMNewestBlockingProgress(vm) == nullptr &&
               Live()->isOpen();
    }));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(element->isOpen());
    EXPECT_EQ(nullptr, chrome->childWindow());
    EXPECT_EQ((Names{"DUIMKSParentView"}), Shown());
}

// One row: the chrome's settings, the number of images the cell must then hold, and the function
// that returns the shared placeholder expected in each place.
struct PlaceholderCase {
    const char *name;
    bool stacked;
    bool forceBlank;
    int count;
    size_t images;
    NSImage *(*kind)();  // nil: the screenshots themselves
};

// Placeholders and screenshots for each state of the VM and each setting of the chrome.
TEST_F(DuiMKSChromeTest, TheScreenshotElementShowsPlaceholdersOrTheSuspendScreenshots)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.suspendScreens=none"}));
    MakeChrome();
    Draw();
    // Each row sets all three settings, so none carries over from the row before. An ASSERT in
    // here ends the lambda and skips its remaining rows, but the test itself goes on.
    auto check = [&](const std::vector<PlaceholderCase> &cases) {
        for (const PlaceholderCase &c : cases) {
            SCOPED_TRACE(c.name);
            chrome->setUseStackedLayout(c.stacked);
            chrome->setBlankScreenshotCount(c.count);
            chrome->setForceBlankScreenshot(c.forceBlank);
            ASSERT_NE(nullptr, Cell());
            ASSERT_EQ(c.images, Cell()->images().size());
            for (NSImage *image : Cell()->images()) {
                if (c.kind != nullptr) {
                    EXPECT_EQ(c.kind(), image);
                }
            }
            if (c.kind != nullptr) {
                EXPECT_TRUE(Cell()->topologies().empty());
                // Placeholders stand for no real screen, so they give neither positions nor a
                // preferred size to the layout around the chrome.
                EXPECT_EQ(NSSize(), chrome->preferredSize());
            }
        }
    };
    // Without forced blanking a powered-off VM shows one image, whatever the count of 3 says and
    // whether stacked or not. Forced blanking shows exactly the count in the other shared image:
    // 2, then 4, then none at all for 0.
    check({
        {"powered off", false, false, 3, 1, VMImageCellSharedImage1},
        {"powered off, stacked", true, false, 3, 1, VMImageCellSharedImage1},
        {"powered off, forced blank", false, true, 2, 2, VMImageCellSharedImage2},
        {"forced blank, a new count", false, true, 4, 4, VMImageCellSharedImage2},
        {"forced blank, no count", false, true, 0, 0, VMImageCellSharedImage2},
    });
    ASSERT_NO_FATAL_FAILURE(Suspend());
    // The screenshots arrive after the suspended state, so both the end of the hand-over and a
    // cell are waited for before the settings are changed.
    ASSERT_TRUE(RunUntil([&] { return !chrome->suspendScreenshotPending() && Cell() != nullptr; }));
    // With nothing to show, stacked layout falls back to as many blank images as the count, here
    // 3, and side by side falls back to one placeholder.
    check({
        {"suspended without screenshots, stacked", true, false, 3, 3, VMImageCellSharedImage2},
        {"suspended without screenshots", false, false, 3, 1, VMImageCellSharedImage1},
    });
}

TEST_F(DuiMKSChromeTest, ASuspendedVMShowsItsScreenshotsPlacedByTheirRoots)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.suspendScreens=1"}));
    ASSERT_NO_FATAL_FAILURE(Suspend());
    MakeChrome();
    Draw();
    ASSERT_TRUE(RunUntil([&] { return Cell() != nullptr && Cell()->images().size() == 2; }));
    // Each rectangle has its screen's root as origin and its picture's size. The preferred size
    // encloses both: 1024 + 2 = 1026 wide, and the taller of 3 and 2 high.
    EXPECT_EQ((std::vector<NSRect>{NSMakeRect(0, 0, 4, 3), NSMakeRect(1024, 0, 2, 2)}),
              Cell()->topologies());
    EXPECT_EQ(NSMakeSize(1026, 3), chrome->preferredSize());
    EXPECT_NE(VMImageCellSharedImage1(), Cell()->images()[0]);

    // A drag of the screenshots from a press on one writes them under free names, only with
    // interaction allowed.
    VMImageView *view = Element<DUIMKSChromeElementScreenshot>(chrome)->imageView();
    std::string folder = home.dir().file("Drop");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    EXPECT_TRUE(view->namesOfPromisedFilesDroppedAtDestination(folder).empty());
    // The middle of the first screenshot is taken from the cell's own layout, in view coordinates,
    // then converted, because an event carries its position in window coordinates.
    const NSRect shot = Cell()->layoutForFrame(view->bounds())[0];
    const NSPoint onShot = view->convertPointToBase(
        NSMakePoint(shot.origin.x + shot.size.width / 2, shot.origin.y + shot.size.height / 2));
    auto press = [&](int type) {
        return NSEvent::mouseEvent(type, onShot, 0, window->windowNumber(), 1);
    };
    // Three attempts, two of which must fail: interaction not allowed, then allowed but with no
    // press before it, and at last a press followed by a drag.
    view->mouseDragged(press(NSEventTypeLeftMouseDragged));
    EXPECT_EQ(nullptr, NSCurrentPromisedFilesDrag());
    chrome->setAllowInteractionWithScreenshots(true);
    view->mouseDragged(press(NSEventTypeLeftMouseDragged));
    EXPECT_EQ(nullptr, NSCurrentPromisedFilesDrag()) << "a drag starts from a press";
    // The user's press and drag reach the screenshots through the window.
    user.sendEvent(press(NSEventTypeLeftMouseDown));
    EXPECT_TRUE(view->mouseDownOnImages());
    user.sendEvent(press(NSEventTypeLeftMouseDragged));
    ASSERT_NE(nullptr, NSCurrentPromisedFilesDrag());
    EXPECT_EQ(view, NSCurrentPromisedFilesDrag()->view);
    NSCancelPromisedFilesDrag();
    EXPECT_EQ((Names{"vm1.png", "vm1(1).png"}),
              view->namesOfPromisedFilesDroppedAtDestination(folder));
    // The files of the first drop exist now. The free name is sought for the whole set, so both
    // names move on to "vm1 2" and the "(1)" for the second screen stays at the end.
    EXPECT_EQ((Names{"vm1 2.png", "vm1 2(1).png"}),
              view->namesOfPromisedFilesDroppedAtDestination(folder));
    // 0x89 is the first byte of a PNG file. The file can be read without a wait here, whereas the
    // live screens write theirs after the call has returned.
    EXPECT_EQ('\x89', ReadFile(folder + "/vm1 2(1).png")[0]);
    // The user lets the button go.
    user.sendEvent(press(NSEventTypeLeftMouseUp));
    EXPECT_EQ(0u, NSEvent::pressedMouseButtons());

    chrome->setForceBlankScreenshot(true);
    // This test did not set a blank count, and a single blank image is what comes.
    EXPECT_EQ(std::vector<NSImage *>{VMImageCellSharedImage2()}, Cell()->images());
    EXPECT_EQ(NSSize(), chrome->preferredSize());
    chrome->setForceBlankScreenshot(false);

    // One item as the chrome's screen: just that one.
    NSArray *items = vm->screenshot()->suspendedScreenshots();
    auto *second = static_cast<DUIVMScreenshotItem *>(items->objectAtIndex(1));
    // The second screenshot is the 2 x 2 one. Shown alone, its offset of 1024 no longer counts, so
    // the preferred size is just 2 x 2.
    chrome->setMksScreen(second);
    EXPECT_EQ(std::vector<NSImage *>{second->image()}, Cell()->images());
    EXPECT_EQ(NSMakeSize(2, 2), chrome->preferredSize());
    // An item without an image or size shows nothing and sizes nothing.
    cui::Screenshot noImage;
    // These two bytes are no picture, so the item has a nil image. The cell keeps one entry
    // holding nil and does not fall back to the placeholder.
    noImage.data = {'n', 'o'};
    auto *empty = (new DUIVMScreenshotItem)->initWithScreenshot(noImage);
    chrome->setMksScreen(empty);
    EXPECT_EQ(std::vector<NSImage *>{nullptr}, Cell()->images());
    EXPECT_EQ(NSSize(), chrome->preferredSize());
    empty->release();
    // A live screen has no screenshot: the placeholder.
    chrome->setMksScreen(vm->mksScreenMgr()->screenWithID(-1));
    EXPECT_EQ(std::vector<NSImage *>{VMImageCellSharedImage1()}, Cell()->images());

    // The same badge again does not redraw.
    auto *badge = new NSImage;
    chrome->setBadge(badge);
    EXPECT_EQ(badge, Cell()->badge());
    // The first badge asks for a redraw. Drawing now clears that flag, otherwise the check after
    // the second setBadge could not tell who had set it.
    Draw();
    VMImageView *imageView = Element<DUIMKSChromeElementScreenshot>(chrome)->imageView();
    EXPECT_FALSE(imageView->needsDisplay());
    chrome->setBadge(badge);
    EXPECT_FALSE(imageView->needsDisplay());
    badge->release();
}

// The caller gets the reference from new: it has to end the progress with setDone and then release
// it.
DUIProgressCustom *AddProgress(DUIVM *vm, bool blocking, const char *text)
{
    auto *progress = (new DUIProgressCustom)->initWithBlocking(blocking, false);
    progress->setText(NSString::stringWithUTF8String(text));
    vm->progressMgr()->addProgress(progress);
    return progress;
}

TEST_F(DuiMKSChromeTest, ANonPrimaryChromeShowsOnlyTheBackdropOfAProgress)
{
    ASSERT_NO_FATAL_FAILURE(Open({"ombrix.test.screen0=0:0:640:480:primary"}));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    MakeChrome([](DUIMKSChrome *c) {
        c->setCanShowInlineProgress(true);
        c->setIsPrimary(false);
    });
    Draw();
    DUIProgressCustom *progress = AddProgress(vm, true, "Working...");
    auto *element = Element<DUIMKSChromeElementProgress>(chrome);
    // The element opens asynchronously after the progress is added, so the absence of a progress
    // view is checked once the element is known to be open.
    ASSERT_TRUE(RunUntil([&] { return element->isOpen(); }));
    EXPECT_EQ(nullptr, element->progressViewController());
    ASSERT_NE(nullptr, element->backgroundView());
    EXPECT_TRUE(element->backgroundView()->subviews().empty());
    EXPECT_EQ(NSMakeRect(0, 0, 400, 300), element->backgroundView()->frame());
    progress->setDone();
    ASSERT_TRUE(RunUntil([&] { return !element->isOpen(); }));
    EXPECT_EQ(nullptr, chrome->childWindow());
    progress->release();
}

// The newest blocking progress is shown, not a newer one that does not block; a tall text is
// lifted so that it stays below the top of the chrome.
TEST_F(DuiMKSChromeTest, TheNewestBlockingProgressIsShownAndATallTextStaysInside)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    MakeChrome([](DUIMKSChrome *c) { c->setCanShowInlineProgress(true); });
    Draw();
    DUIProgressCustom *blocking = AddProgress(vm, true, "Resuming...");
    DUIProgressCustom *other = AddProgress(vm, false, "Downloading...");
    auto *element = Element<DUIMKSChromeElementProgress>(chrome);
    // Waiting for two active progresses makes sure that the newer, non-blocking one has arrived;
    // otherwise the older one would be chosen for lack of a rival.
    ASSERT_TRUE(RunUntil(
        [&] { return element->isOpen() && vm->progressMgr()->activeProgresses().size() == 2; }));
    ASSERT_NE(nullptr, element->progressViewController());
    EXPECT_EQ("Resuming...", element->progressViewController()->progress()->text()->UTF8String());
    // The VM is off, so there are no live screens to cover: the progress view lies directly in the
    // chrome, with neither a backdrop nor an overlay window.
    EXPECT_EQ(nullptr, element->backgroundView());
    NSView *view = element->progressViewController()->view();
    EXPECT_EQ(chrome, view->superview());
    EXPECT_EQ(36, view->frame().origin.y);  // 12 % of 300
    EXPECT_EQ(40, view->frame().origin.x);  // (400 - 320) / 2

    std::string tall;
    for (int i = 0; i < 40; i++) {
        tall += "line\n";
    }
    blocking->setText(NSString::stringWithUTF8String(tall.c_str()));
    // From its usual place at 36 the view has 264 points of room. The wait lasts until the longer
    // text has made it taller than that.
    ASSERT_TRUE(RunUntil([&] { return view->frame().size.height > 300 - 36; }));
    // The top edge is held at the top of the chrome: a view 280 high, for instance, would start at
    // 20 instead of 36.
    EXPECT_EQ(300, view->frame().origin.y + view->frame().size.height);

    blocking->setDone();
    ASSERT_TRUE(RunUntil([&] { return !element->isOpen(); }));
    other->setDone();
    blocking->release();
    other->release();
}

TEST_F(DuiMKSChromeTest, ThePlayButtonHidesWhileAProgressBlocksAndPowersTheVMOn)
{
    ASSERT_NO_FATAL_FAILURE(Open({}));
    MakeChrome([](DUIMKSChrome *c) { c->setCanShowPlayButton(true); });
    Draw();
    auto *element = Element<DUIMKSChromeElementPlayButton>(chrome);
    ASSERT_TRUE(element->isOpen());
    // The button is hidden because the progress blocks, though the VM is still off; it comes back
    // without a further draw when the progress ends.
    DUIProgressCustom *blocking = AddProgress(vm, true, "Resuming...");
    ASSERT_TRUE(RunUntil([&] { return !element->isOpen(); }));
    blocking->setDone();
    ASSERT_TRUE(RunUntil([&] { return element->isOpen(); }));
    blocking->release();

    // While a dialog is up a click only beeps.
    {
        // Beeps are counted from here, so an earlier one does not matter. The dialog is closed at
        // the end of the block, since the click that follows has to get through to the VM.
        const int beeps = recorder.beeps();
        cui::DlgError *error =
            document->dlgMgr()->adaptedDlgMgr()->NewError(utf::string("Something failed."), "");
        ASSERT_NE(nullptr, error);
        ASSERT_TRUE(document->dlgMgr()->hasDialog());
        element->playButton()->performClick();
        EXPECT_EQ(beeps + 1, recorder.beeps());
        error->Close();
    }
    // The click made under the dialog must not have left a power-on behind that starts later.
    EXPECT_EQ(kOff, vm->powerState());

    element->playButton()->performClick();
    ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOn; }));
    EXPECT_FALSE(element->isOpen());
}

class DuiMKSChromeLiveTest : public DuiMKSChromeTest {
protected:
    // Three rooted screens, the second primary.
    void OpenThree(std::vector<std::string> more = {})
    {
        more.push_back("ombrix.test.screen0=0:0:640:480");
        more.push_back("ombrix.test.screen1=-500:0:320:200:primary");
        more.push_back("ombrix.test.screen2=-1000:0:100:100");
        ASSERT_NO_FATAL_FAILURE(Open(more));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        // The screens are reported after the VM is on, so the list is waited for; a chrome drawn
        // earlier could be laid out with fewer of them.
        ASSERT_TRUE(RunUntil([&] { return vm->mksScreenMgr()->rootedScreens().size() == 3; }));
    }
    std::vector<int> ShownIDs() const
    {
        std::vector<int> ids;
        for (DUIMKSScreen *s : Live()->mksScreens()) {
            ids.push_back(s->screenID());
        }
        return ids;
    }
};

TEST_F(DuiMKSChromeLiveTest, SideBySideShowsTheVirtualScreenStackedTheRootedOnesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(OpenThree());
    MakeChrome();
    Draw();
    // ID -1 is the virtual screen, which stands for the whole arrangement in one view and so needs
    // a single MKS view for three screens.
    EXPECT_EQ(std::vector<int>{-1}, ShownIDs());
    ASSERT_EQ(1u, Live()->mksViews().size());
    NSSize virtualSize = vm->mksScreenMgr()->screenWithID(-1)->size();
    EXPECT_GT(virtualSize.width, 0);
    EXPECT_EQ(virtualSize, chrome->preferredSize());

    chrome->setUseStackedLayout(true);
    chrome->setMksScreen(nullptr);
    // The primary screen comes first, though it lies in the middle. The others follow from left to
    // right: screen 2 at -1000, then screen 0 at 0.
    EXPECT_EQ((std::vector<int>{1, 2, 0}), ShownIDs());
    EXPECT_EQ(3u, Live()->mksViews().size());
    for (DUIMKSView *view : Live()->mksViews()) {
        EXPECT_TRUE(chrome->mksWindowViewCoordinator()->viewIsRegistered(view));
        EXPECT_EQ(vm->mks(), view->mks());
    }
}

TEST_F(DuiMKSChromeLiveTest, FewerScreensCloseTheLastViewsMoreInsertNewOnesAtTheFront)
{
    ASSERT_NO_FATAL_FAILURE(OpenThree());
    MakeChrome([](DUIMKSChrome *c) { c->setUseStackedLayout(true); });
    Draw();
    ASSERT_EQ(3u, Live()->mksViews().size());
    // The extra references keep closed views alive for the checks on them. They also stop a new
    // view from being given the address of an old one, which would make the comparison by pointer
    // below meaningless.
    std::vector<DUIMKSView *> before = Live()->mksViews();
    for (DUIMKSView *v : before) {
        v->retain();
    }
    chrome->setMksScreen(vm->mksScreenMgr()->screenWithID(0));
    ASSERT_EQ(1u, Live()->mksViews().size());
    DUIMKSView *kept = Live()->mksViews()[0];
    // Going from three screens to one keeps the first view and gives it the new screen; the two
    // behind it are taken out, unbound and unregistered.
    EXPECT_EQ(before[0], kept);
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(nullptr, before[i]->superview());
        EXPECT_EQ(nullptr, before[i]->mks());
        EXPECT_FALSE(chrome->mksWindowViewCoordinator()->viewIsRegistered(before[i]));
    }
    chrome->setMksScreen(nullptr);
    ASSERT_EQ(3u, Live()->mksViews().size());
    // New views go in front, so the view that was at index 0 is now the last. The closed ones are
    // not used again.
    EXPECT_EQ(kept, Live()->mksViews()[2]);
    EXPECT_NE(before[1], Live()->mksViews()[0]);
    for (DUIMKSView *v : before) {
        v->release();
    }
}

TEST_F(DuiMKSChromeLiveTest, ClicksOnAStackBringTheNextScreenToTheFrontAndWrap)
{
    ASSERT_NO_FATAL_FAILURE(OpenThree());
    MakeChrome([](DUIMKSChrome *c) {
        c->setUseStackedLayout(true);
        c->setAllowInteractionWithScreenshots(true);
    });
    Draw();
    ASSERT_EQ(3u, Live()->mksViews().size());
    DUIMKSParentView *parent = Live()->mksParentView();
    std::vector<unsigned> fronts;
    for (int i = 0; i < 3; i++) {
        // The frame is read anew for each click because the layout may change when another screen
        // comes to the front. No event is passed to the parent view; it takes the position from
        // the window's mouse location.
        NSRect f = Live()->mksViews()[0]->frame();
        window->setMouseLocation(
            NSMakePoint(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2));
        parent->mouseDown(nullptr);
        EXPECT_TRUE(parent->mouseDownOnMKSViews());
        parent->mouseUp(nullptr);
        fronts.push_back(Live()->frontMostMKSViewIndex());
    }
    // The index advances by one per click and wraps after the third view, so the stack is back in
    // its first order.
    EXPECT_EQ((std::vector<unsigned>{1, 2, 0}), fronts);
    // Outside every view nothing cycles.
    window->setMouseLocation(NSMakePoint(1, 1));
    // The press decides: it lands on no view, so the release that follows cycles nothing and the
    // index stays at 0.
    parent->mouseDown(nullptr);
    EXPECT_FALSE(parent->mouseDownOnMKSViews());
    parent->mouseUp(nullptr);
    EXPECT_EQ(0u, Live()->frontMostMKSViewIndex());
}

// Bad screens neither crash the layout nor lose a view (a thousand rects: vmLayoutTest).
TEST_F(DuiMKSChromeLiveTest, ScreensWithoutSizeHugeOnesOrManyAreLaidOut)
{
    // One screen has no area. The other is as large as a 32-bit signed integer allows, so adding
    // anything to its right edge in that type would overflow. The loop adds fifteen small ones
    // that overlap or touch, which makes 17 together.
    std::vector<std::string> switches = {"ombrix.test.screen3=0:0:0:0",
                                         "ombrix.test.screen4=0:0:2147483647:2147483647"};
    for (int i = 5; i < 20; i++) {
        switches.push_back("ombrix.test.screen" + std::to_string(i) + "=" + std::to_string(i * 10) +
                           ":0:10:10");
    }
    ASSERT_NO_FATAL_FAILURE(Open(switches));
    ASSERT_NO_FATAL_FAILURE(PowerOn());  // screens 3 to 19
    ASSERT_TRUE(RunUntil([&] { return vm->mksScreenMgr()->rootedScreens().size() == 17; }));
    MakeChrome([](DUIMKSChrome *c) {
        c->setUseStackedLayout(true);
        c->setHasShadow(true);
    });
    Draw();
    // A screen of size zero still gets its view, so the two counts have to match exactly.
    EXPECT_EQ(vm->mksScreenMgr()->rootedScreens().size(), Live()->mksViews().size());
    chrome->setUseStackedLayout(false);
    chrome->setMksScreen(nullptr);
    EXPECT_EQ(1u, Live()->mksViews().size());
}

// A document whose VM is named as the test wants.
class NamedDocument : public DUIDocument {
public:
    std::string displayName() const override { return name; }
    std::string name;
};

class DuiMKSChromeDropTest : public DuiMKSChromeTest {
protected:
    // Opens a VM with two live screens in a stacked chrome that allows dragging, and makes an
    // empty drop folder. With a name given, the files are named after that instead of "vm1".
    void OpenTwo(const char *name = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(
            Open({"ombrix.test.livePngScreens=1", "ombrix.test.screen0=0:0:640:480:primary",
                  "ombrix.test.screen1=640:0:320:200"}));
        if (name != nullptr) {
            // The document is exchanged before the VM is powered on and before a chrome exists, so
            // nothing else refers to the old one. It gives up the VM before closing, in the same
            // order as in TearDown.
            document->setVm(nullptr);
            document->actualClose();
            auto *named = new NamedDocument;
            named->name = name;
            named->setVm(vm);
            document = named;
        }
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(RunUntil([&] { return vm->mksScreenMgr()->rootedScreens().size() == 2; }));
        MakeChrome([](DUIMKSChrome *c) {
            c->setUseStackedLayout(true);
            c->setAllowInteractionWithScreenshots(true);
        });
        Draw();
        ASSERT_EQ(2u, Live()->mksViews().size());
        folder = home.dir().file("Drop");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    }
    // The names come back at once and the files are written later. A path leaves dropFilePaths
    // when it has been dealt with, so an empty list means that the files can be looked at.
    std::vector<std::string> Drop()
    {
        DUIMKSParentView *parent = Live()->mksParentView();
        std::vector<std::string> names = parent->namesOfPromisedFilesDroppedAtDestination(folder);
        EXPECT_TRUE(RunUntil([&] { return parent->dropFilePaths().empty(); }));
        return names;
    }
    // Compares the eight bytes of the PNG signature. A missing or shorter file fails on the count
    // of bytes read, before the comparison.
    bool IsPng(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        char head[8] = {};
        in.read(head, 8);
        return in.gcount() == 8 && memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
    }
    std::string folder;
};

TEST_F(DuiMKSChromeDropTest, ADropPromisesFreeNamesAndWritesOnePictureEach)
{
    ASSERT_NO_FATAL_FAILURE(OpenTwo());
    // Dragged out of the stack and dropped on the folder.
    DUIMKSParentView *parent = Live()->mksParentView();
    NSRect f = Live()->mksViews()[0]->frame();
    // A point just inside the front view's corner is enough for a press on it. The drag rectangle
    // checked below is one point in size and lies at that same position.
    window->setMouseLocation(NSMakePoint(f.origin.x + 5, f.origin.y + 5));
    parent->mouseDown(nullptr);
    parent->mouseDragged(nullptr);
    const NSPromisedFilesDrag *drag = NSCurrentPromisedFilesDrag();
    ASSERT_NE(nullptr, drag);
    EXPECT_EQ(parent, drag->view);
    EXPECT_EQ(Names{"png"}, drag->types);
    EXPECT_EQ(NSMakeRect(f.origin.x + 5, f.origin.y + 5, 1, 1), drag->rect);
    // Plays the receiving side of the drag: it names the folder and gets the promised names back.
    EXPECT_EQ((Names{"vm1.png", "vm1(1).png"}), NSDropPromisedFiles(folder));
    ASSERT_TRUE(RunUntil([&] { return parent->dropFilePaths().empty(); }));
    EXPECT_TRUE(IsPng(folder + "/vm1.png"));
    EXPECT_TRUE(IsPng(folder + "/vm1(1).png"));
    // Both earlier files are on disk by now, so the second set moves on to "vm1 2" as a whole.
    EXPECT_EQ((Names{"vm1 2.png", "vm1 2(1).png"}), Drop());
    EXPECT_TRUE(IsPng(folder + "/vm1 2(1).png"));
}

// A name taken after the promise (here a link) is left alone rather than written through.
TEST_F(DuiMKSChromeDropTest, APromisedNameTakenMeanwhileIsNotWrittenThrough)
{
    ASSERT_NO_FATAL_FAILURE(OpenTwo());
    std::string target = home.dir().write("target", "keep");
    DUIMKSParentView *parent = Live()->mksParentView();
    EXPECT_EQ((Names{"vm1.png", "vm1(1).png"}),
              parent->namesOfPromisedFilesDroppedAtDestination(folder));
    // The link goes in after the promise and before the wait lets the writes run. That it can be
    // created shows that the file was not there yet.
    ASSERT_EQ(0, symlink(target.c_str(), (folder + "/vm1.png").c_str()));
    ASSERT_TRUE(RunUntil([&] { return parent->dropFilePaths().empty(); }));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writing through the link would have replaced this text with a picture. The second file is
    // still written, so one name that is taken does not stop the rest.
    EXPECT_EQ("keep", text);
    EXPECT_TRUE(IsPng(folder + "/vm1(1).png"));
}

TEST_F(DuiMKSChromeDropTest, AVMNameWithSlashesStaysOneNameInTheDropFolder)
{
    ASSERT_NO_FATAL_FAILURE(OpenTwo("../a/b"));
    ASSERT_EQ("../a/b", document->displayName());
    // Each slash becomes a hyphen and the dots stay, so "../a/b" turns into the plain name
    // "..-a-b" and cannot lead out of the folder.
    EXPECT_EQ((Names{"..-a-b.png", "..-a-b(1).png"}), Drop());
    EXPECT_TRUE(IsPng(folder + "/..-a-b.png"));
    struct stat st;
    // Taken as a path from the drop folder, the name would have led to "a" in the home directory.
    // lstat also notices a dangling link there.
    EXPECT_NE(0, lstat(home.dir().file("a").c_str(), &st));
}

}  // namespace

// The screen's play button: a dark disc, transparent outside it, a light arrow in its middle
// that dims while pressed, and a faint shading from dark at the top to light at the bottom
// that turns over while pressed.
TEST(DuiScreenPlayButtonTest, DrawsADarkDiscWithALightArrowThatDimsWhilePressed)
{
    const struct {
        bool pressed;
        int arrow;  // the arrow's grey
    } kCases[] = {{false, 242}, {true, 191}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pressed ? "pressed" : "not pressed");
        NSAutoreleasePool pool;
        auto *button = static_cast<DUIScreenPlayButton *>(
            (new DUIScreenPlayButton)->initWithFrame(NSMakeRect(0, 0, 100, 100)));
        button->cell()->setHighlighted(c.pressed);
        // The buffer starts with all bytes zero, so a pixel with alpha 0 afterwards is one that
        // the button did not paint.
        NSBitmapImageRep *bitmap =
            NSBitmapImageRep::imageRepWithPixels(100, 100, std::vector<unsigned char>(100 * 100 * 4));
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        button->drawRect(button->bounds());
        // The current context belongs to the whole process, so it is reset before the bitmap goes
        // out of use; later drawing must not land in it.
        NSGraphicsContext::setCurrentContext(nullptr);
        button->release();
        const std::vector<unsigned char> rows = bitmap->rgbaRows();
        // Four bytes per pixel, rows from the top: the pixel at 50, 10 starts at (10 * 100 + 50) *
        // 4 = 4200.
        const auto at = [&](int x, int y) { return &rows[(size_t(y) * 100 + x) * 4]; };
        // The corner pixel lies about 68 from the centre of a button whose half width is 50, so no
        // disc that fits inside can reach it.
        EXPECT_EQ(0, at(2, 2)[3]) << "outside the disc";
        EXPECT_NEAR(c.arrow, at(50, 50)[0], 3) << "the arrow";
        EXPECT_EQ(255, at(50, 50)[3]);
        const unsigned char *top = at(50, 10), *bottom = at(50, 90);
        EXPECT_LT(top[0], 80) << "the disc is dark";
        EXPECT_GE(top[3], 200);
        // Both sides are truth values: pressed, the top must be lighter than the bottom; not
        // pressed, it must not be.
        EXPECT_EQ(c.pressed, top[0] > bottom[0]) << int(top[0]) << " over " << int(bottom[0]);
    }
}
