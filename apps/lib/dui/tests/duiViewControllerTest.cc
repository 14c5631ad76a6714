// View modes in the application process with the VM process stand-in: the mode a VM last
// used (only a real one is followed), the animated change between the single window and full
// screen on the test clock, a request for the running transition's target, a third mode that
// aborts it, and the helper application that toggles nothing.
// Each case starts from a fresh process: a process launches its application once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "cfRunLoop.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiDocumentTopology.h"
#include "duiDocumentWindowController.h"
#include "duiFullScreenController.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationUserDefaults.h"
#include "vmWindowAnimator.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;

namespace {

// A fixed display and a smaller window inside it, so that the start, middle and end of the
// animation can be told apart by frame: widths of 640, something between, and 1440.
const NSRect kDisplay = NSMakeRect(0, 0, 1440, 900);
const NSRect kSingleFrame = NSMakeRect(100, 100, 640, 480);

// The document delegate's single window: a titled window whose guest area is its frame.
class SingleWindowController : public DUIDocumentWindowController,
                               public DUIGuestContentFrameSource {
public:
    // The class record that lookups by class and calls by selector go through: a name, the
    // parent's record and a table of selectors with their handlers. As a function's static it is
    // built once, on first use, and keeps one address.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiViewControllerTestSingleWindow", &DUIDocumentWindowController::Class(),
            {{"setShouldAutoFitWindow:", "v@:c", [](id self, NSInvocation &inv) {
                  // The handler receives a plain id, and the cast relies on this table belonging
                  // to SingleWindowController alone. The flag arrives as an integer, where
                  // anything but 0 means true.
                  static_cast<SingleWindowController *>(self)->autoFit =
                      inv.arguments()[0].integer != 0;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiViewControllerTestSingle"; }
    // With the guest area equal to the window's frame, a transition from this window must start
    // exactly at kSingleFrame.
    NSRect guestContentFrame() override { return window()->frame(); }
    bool autoFit = true;
};

// The application's document delegate: one single window per document, made when asked.
class DocumentDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Builds the handler for both selectors below. They differ in create alone: without it a
        // missing window yields a null object, with it the window is made. The flag is captured by
        // value because the handler outlives this call.
        auto single = [](bool create) {
            return [create](id self, NSInvocation &) {
                auto *d = static_cast<DocumentDelegate *>(self);
                // The document's own list of window controllers is asked each time, so a window
                // made earlier is found again and no second one is made.
                NSWindowController *existing =
                    d->document->windowControllerForClass(SingleWindowController::Class());
                if (existing == nullptr && create) {
                    auto *made =
                        DUIDocumentWindowController::instanceForDocument<SingleWindowController>(
                            d->document);
                    // The frame is set as the window is made, before any transition can read it.
                    made->window()->setFrame(kSingleFrame, false);
                    existing = made;
                }
                return NSArgument::Object(existing);
            };
        };
        static const NSClassInfo info(
            "DuiViewControllerTestDocumentDelegate", &NSObject::Class(),
            {{"singleWindowController", "@@:", single(false)},
             {"singleWindowControllerCreateIfNeeded", "@@:", single(true)}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // A plain pointer that is set by the application's delegate and takes no reference.
    DUIDocument *document = nullptr;
};

// The application's delegate: makes the document delegates.
class AppDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiViewControllerTestAppDelegate", &NSObject::Class(),
            {{"createDelegateForDocument:", "@@:@", [](id, NSInvocation &inv) {
                  // A new delegate for each document, returned autoreleased, so whoever asked has
                  // to retain it to keep it.
                  auto *d = new DocumentDelegate;
                  d->document = dynamic_cast<DUIDocument *>(inv.arguments()[0].object);
                  d->autorelease();
                  return NSArgument::Object(d);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// In the child: the application's delegate, then the VM of the bundle opened as a document.
DUIDocument *OpenDocument(const std::string &cfgPath)
{
    // Static, because the shared controller goes on using the pointer after this function returns.
    // It is installed before the open, so that the document being opened can already get its
    // delegate from it.
    static AppDelegate appDelegate;
    DUIController::sharedController()->setDelegate(&appDelegate);
    NSError *error = nullptr;
    const std::string url = cfgPath.substr(0, cfgPath.rfind('/'));
    auto *document = dynamic_cast<DUIDocument *>(
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            NSString::stringWithUTF8String(url.c_str()), false, false, &error));
    // The view controller may come after the open has returned, hence the wait. Callers get null
    // on failure and return, which leaves "not opened" among the reported lines.
    if (document == nullptr ||
        !RunLoopUntil([&] { return document->viewController() != nullptr; })) {
        AppReport("not opened");
        return nullptr;
    }
    return document;
}

// Writes a bundle whose configuration carries the given last view mode and returns the file's
// path. Bundle(app, "full", "fullscreen") gives "Virtual Machines/full.ombrixvm/full.rux" under
// the home directory. The mode is written as it stands, so a meaningless one such as "9" can be
// passed too.
std::string Bundle(AppHarness &app, const std::string &name, const std::string &viewMode)
{
    return app.writeHome("Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
                         "config.version = \"8\"\ndisplayName = \"" + name +
                             "\"\ngui.viewModeAtPowerOn = \"" + viewMode + "\"\n");
}

// The window that moves during an animated change, or null when the document has none. It is
// looked up by class every time, because it goes away with its transition and a kept pointer would
// not tell.
DUIScreenWindowController *TransitionWindow(DUIDocument *document)
{
    return static_cast<DUIScreenWindowController *>(
        document->windowControllerForClass(DUIScreenWindowController::Class()));
}

// A missing controller counts as hidden, so "single hidden" does not say whether the window was
// closed or is gone.
std::string Visible(NSWindowController *controller)
{
    return controller != nullptr && controller->window()->isVisible() ? "visible" : "hidden";
}

}  // namespace

// The configuration's last mode is taken only when it is a real one; the first show performs
// it without animation, and a later change of the configuration to another value is ignored.
TEST(DuiViewControllerTest, OnlyARealLastViewModeIsRestoredOrFollowed)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        // Three starting points: "none" is a known mode (4) that can't be shown, "9" is no mode at
        // all, and "fullscreen" is a real one (2).
        const std::string none = Bundle(app, "none", "none");
        const std::string garbage = Bundle(app, "garbage", "9");
        const std::string full = Bundle(app, "full", "fullscreen");
        AppRun run = app.run([&](ombrix::test::ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            AppKitRecorder recorder;
            // One display of known size replaces the machine's own screens; it is set before a
            // document is opened.
            recorder.setScreens({{kDisplay, 1}});
            for (const std::string &cfg : {none, garbage, full}) {
                DUIDocument *document = OpenDocument(cfg);
                if (document == nullptr) {
                    return;
                }
                DUIViewController *view = document->viewController();
                // Reported before the first show, when the mode has already been chosen but not
                // yet performed. "none" keeps 4 as its last mode and falls back to 1 in the view,
                // while "9" already reads as 1 from the VM.
                AppReport(std::string(document->displayName()) + " last " +
                          std::to_string(document->vm()->lastViewMode()) + " restored " +
                          std::to_string(view->viewMode()) +
                          (view->isViewModeInitialized() ? " initialised" : " not initialised"));
                // The first show performs the chosen mode and marks the view as initialised; the
                // mode number itself must not change.
                document->showWindows();
                AppReport(std::string(document->displayName()) + " shown " +
                          std::to_string(view->viewMode()) +
                          (view->isViewModeInitialized() ? " initialised" : " not initialised"));
            }
            // Writing "none" (4) or an unknown number into the configuration moves nothing.
            DUIDocument *document = dynamic_cast<DUIDocument *>(
                DUIDocumentController::sharedDocumentController()->documents().front());
            for (int written : {4, 9}) {
                document->vm()->setLastViewMode(written, nullptr, nullptr, nullptr, nullptr);
                // The condition never holds, so the run loop turns for the whole limit. Without
                // this, a change that arrives late would go unnoticed and "still" would prove
                // nothing.
                RunLoopUntil([&] { return false; }, 20);
                AppReport("after writing " + std::to_string(written) + ": " +
                          std::to_string(document->viewController()->viewMode()) +
                          (document->viewController()->isTransitioning() ? " moving" : " still"));
            }
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        // The last two lines start from mode 1, so the document written to is one that was shown
        // in the single window.
        EXPECT_EQ((std::vector<std::string>{
                      "none last 4 restored 1 not initialised",
                      "none shown 1 initialised",
                      "garbage last 1 restored 1 not initialised",
                      "garbage shown 1 initialised",
                      "full last 2 restored 2 not initialised",
                      "full shown 2 initialised",
                      "after writing 4: 1 still",
                      "after writing 9: 1 still",
                  }),
                  Reported(run))
            << Dump(run);
    });
}

// Single window to full screen animates the transition window from the guest area to the
// display over 0.5 s on the test clock; asking again for full screen meanwhile changes
// nothing; at the end the window is gone and the full-screen windows are up. Back to the
// single window the transition window runs from the display to the single window, which is
// key at the end. A third mode during an animation aborts it and takes its place.
TEST(DuiViewControllerTest, TheSingleWindowAndFullScreenChangeThroughAnAnimatedWindow)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        const std::string cfg = Bundle(app, "vm1", "windowed");
        AppRun run = app.run([&](ombrix::test::ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            AppKitRecorder recorder;
            recorder.setScreens({{kDisplay, 1}});
            DUIDocument *document = OpenDocument(cfg);
            if (document == nullptr) {
                return;
            }
            DUIViewController *view = document->viewController();
            document->showWindows();
            auto *single = static_cast<SingleWindowController *>(
                document->windowControllerForClass(SingleWindowController::Class()));
            AppReport("single " + Visible(single) + (single->autoFit ? " fits" : " fixed"));
            // Kept for the whole case to count its host windows: 1 in full screen, 0 after the way
            // back and after the abort.
            auto *fullScreen =
                dynamic_cast<DUIFullScreenController *>(view->fullScreenController());

            // Installed before the transition starts, so that its start time and its steps come
            // from the same clock. From here time moves only through CFTestClockAdvance.
            CFTestClockInstall(1000);
            view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeFullScreen);
            DUIViewTransition *transition = view->viewTransition();
            DUIScreenWindowController *moving = TransitionWindow(document);
            AppReport(
                std::string("transition ") +
                (dynamic_cast<DUIViewTransitionFullScreen *>(transition) ? "animated" : "plain") +
                " window " + Visible(moving));
            // The window is dereferenced next; returning here turns a missing window into missing
            // report lines instead of a crash.
            if (moving == nullptr) {
                return;
            }
            AppReport(moving->window()->frame() == kSingleFrame ? "starts on the guest area"
                                                                : "starts elsewhere");
            // The target is already full screen, so the running transition must be kept. Comparing
            // the object's address shows that it was not restarted.
            view->setViewMode(DUIViewModeFullScreen, true);
            AppReport(view->viewTransition() == transition ? "same transition" : "new transition");
            // 0.25 s is half of the 0.5 s duration. The check asks for a width strictly between
            // 640 and 1440 rather than an exact one, so it doesn't depend on the curve of the
            // animation.
            CFTestClockAdvance(kCFRunLoopDefaultMode, 0.25);
            NSRect half = moving->window()->frame();
            AppReport(half.size.width > kSingleFrame.size.width &&
                              half.size.width < kDisplay.size.width
                          ? "half way"
                          : "not half way");
            // Brings the total to 0.55 s, just past the end, so the transition finishes within
            // this call. The moving window is gone after that and its pointer is not used again.
            CFTestClockAdvance(kCFRunLoopDefaultMode, 0.3);
            AppReport("mode " + std::to_string(view->viewMode()) +
                      (view->isTransitioning() ? " moving" : " still") + " transition window " +
                      (TransitionWindow(document) != nullptr ? "left" : "gone") + " single " +
                      Visible(single) + " host windows " +
                      std::to_string(fullScreen->allHostWindows().size()));

            view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeSingleWindow);
            // The way back has a window of its own, so it is looked up anew; it starts at the full
            // display of 1440 by 900.
            moving = TransitionWindow(document);
            AppReport("back: window " + Visible(moving) + " from the display " +
                      (moving != nullptr && moving->window()->frame() == kDisplay ? "yes" : "no"));
            CFTestClockAdvance(kCFRunLoopDefaultMode, 0.6);
            // The single window was hidden during full screen, so its controller is fetched again
            // rather than taken from the earlier pointer.
            single = static_cast<SingleWindowController *>(
                document->windowControllerForClass(SingleWindowController::Class()));
            // Besides being visible, the window must be key and have its automatic fitting on,
            // whatever happened to either during the change.
            AppReport("mode " + std::to_string(view->viewMode()) + " single " + Visible(single) +
                      (single->window()->isKeyWindow() ? " key" : " not key") +
                      (single->autoFit ? " fits" : " fixed") + " transition window " +
                      (TransitionWindow(document) != nullptr ? "left" : "gone") + " host windows " +
                      std::to_string(fullScreen->allHostWindows().size()));

            // A third mode during the animation.
            view->checkDesiredTopologyAndUpdateViewMode(DUIViewModeFullScreen);
            transition = view->viewTransition();
            // Keeps the old transition alive after the abort. If it were freed, a new one could be
            // given the same address and the comparison below would wrongly read "same".
            transition->retain();
            // A mode other than the running target ends the animation at once: mode 4 is in force
            // and the moving window gone before the clock advances.
            view->setViewMode(DUIViewModeNone, true);
            AppReport("aborted: mode " + std::to_string(view->viewMode()) + " transition window " +
                      (TransitionWindow(document) != nullptr ? "left" : "gone") +
                      (view->viewTransition() == transition ? " same" : " replaced"));
            // A full second is twice the duration, so a timer left over from the aborted
            // transition would fire here and bring full screen back.
            CFTestClockAdvance(kCFRunLoopDefaultMode, 1);
            AppReport("later: mode " + std::to_string(view->viewMode()) + " host windows " +
                      std::to_string(fullScreen->allHostWindows().size()) + " single " +
                      Visible(single));
            transition->release();
            // Removed as the last step, after nothing more depends on the test's time.
            CFTestClockRemove();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "single visible fits",
                      "transition animated window visible",
                      "starts on the guest area",
                      "same transition",
                      "half way",
                      "mode 2 still transition window gone single hidden host windows 1",
                      "back: window visible from the display yes",
                      "mode 1 single visible key fits transition window gone host windows 0",
                      "aborted: mode 4 transition window gone replaced",
                      "later: mode 4 host windows 0 single hidden",
                  }),
                  Reported(run))
            << Dump(run);
    });
}

// Without a single window the change to full screen needs no animation, and without host
// windows neither does the way back.
TEST(DuiViewControllerTest, NoTransitionWindowWithoutASingleWindowOrHostWindows)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        const std::string cfg = Bundle(app, "vm1", "none");
        AppRun run = app.run([&](ombrix::test::ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            AppKitRecorder recorder;
            recorder.setScreens({{kDisplay, 1}});
            DUIDocument *document = OpenDocument(cfg);
            if (document == nullptr) {
                return;
            }
            DUIViewController *view = document->viewController();
            // Marks the mode as initialised by hand, because showWindows is not called here and
            // would have made the single window this case must do without.
            view->setIsViewModeInitialized(true);
            view->setViewMode(DUIViewModeSingleWindow);  // no single window was ever made
            // Animation is asked for, but there is no window to start from, so mode 2 is reached
            // within the call and no clock is needed.
            view->setViewMode(DUIViewModeFullScreen, true);
            AppReport("to full screen: mode " + std::to_string(view->viewMode()) +
                      " transition window " + (TransitionWindow(document) ? "made" : "none"));
            auto *fullScreen =
                dynamic_cast<DUIFullScreenController *>(view->fullScreenController());
            // Closes the host windows while the mode is still full screen, which leaves the way
            // back without a window to start from.
            fullScreen->closeWindows();
            view->setViewMode(DUIViewModeSingleWindow, true);
            // This time the single window does exist and is visible: the change to mode 1 with a
            // missing window has made it.
            NSWindowController *single =
                document->windowControllerForClass(SingleWindowController::Class());
            AppReport("back: mode " + std::to_string(view->viewMode()) + " transition window " +
                      (TransitionWindow(document) ? "made" : "none") + " single " +
                      Visible(single));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"to full screen: mode 2 transition window none",
                                            "back: mode 1 transition window none single visible"}),
                  Reported(run))
            << Dump(run);
    });
}

// In the helper application no mode may be toggled; elsewhere Seamwork needs a guest that
// runs it (there is no VM here) and the other modes are allowed.
TEST(DuiViewControllerTest, TheHelperTogglesNoModeAndSeamworkNeedsAGuestThatRunsIt)
{
    ombrix::test::InFreshProcess([&] {
        NSAutoreleasePool pool;
        // Copied into a string, so the value survives the changes of the identifier below and can
        // be put back at the end.
        const std::string before = NSBundle_MainBundleIdentifier();
        auto *document = new DUIDocument;
        auto *view = (new DUIViewController)->initWithDocument(document);
        // allowed is indexed by mode - 1, for modes 1 to 3. For the second bundle {true, true,
        // false} reads: single window and full screen yes, Seamwork no.
        const struct {
            const char *bundle;
            bool allowed[3];
        } cases[] = {
            {DUIHelperApplicationBundleIdentifier, {false, false, false}},
            {"com.ombrix.halvar", {true, true, false}},
        };
        for (const auto &c : cases) {
            // The answer is expected to follow the identifier at the time of the call, as one view
            // controller serves both cases.
            NSBundle_SetMainBundleIdentifier(c.bundle);
            for (int mode = 1; mode <= 3; mode++) {
                EXPECT_EQ(c.allowed[mode - 1], view->isToggleViewModeAllowed(mode))
                    << c.bundle << " mode " << mode;
            }
        }
        // The identifier belongs to the whole process, so it is restored before the objects are
        // taken down.
        NSBundle_SetMainBundleIdentifier(before.c_str());
        view->release();
        document->actualClose();
    });
}
