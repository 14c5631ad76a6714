// The guest screen view with the scripted user and the VM process stand-in: when a click,
// a focus change or the pointer asks for the grab, what reaches the console, and the surface
// the view hands out.
#include <string>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitRecorder.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "borderlessWindow.h"
#include "duiMKS.h"
#include "duiMKSView.h"
#include "foundationNotificationCenter.h"
#include "scriptedUser.h"
#include "vmHome.h"

namespace {

// Counts the events that reach it past the view.
class Catcher : public NSView {
public:
    // The screen view is a subview of this one, so a click or a wheel turn that it does not keep
    // travels up the responder chain to these counters.
    void mouseDown(NSEvent *) override { downs++; }
    void scrollWheel(NSEvent *) override { wheels++; }
    int downs = 0;
    int wheels = 0;
};

// Counts one notification.
class Listener : public NSObject {
public:
    // The notification centre calls by selector, so the class needs run-time information that ties
    // heard: to a function. The static makes it once, on first use.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiMKSViewTestListener", &NSObject::Class(),
                                      {{"heard:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Listener *>(self)->heard++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int heard = 0;
};

// Run builds the chain these tests rely on: a running VM, its console, and a key window whose
// first responder is the screen view inside the catcher.
class DuiMKSViewTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        // The view leaves the console, then its superview, and is released last. A test that
        // starts no VM has a view but no console, hence the inner check.
        if (view != nullptr) {
            if (mks != nullptr) {
                mks->unregisterView(view);
            }
            view->setMKS(nullptr);
            view->removeFromSuperview();
            view->release();
        }
        NSRelease(other);
        NSRelease(window);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        // The pressed buttons are shared by the whole process and would leak into the next test.
        NSEvent::setPressedMouseButtons(0);
        VMHomeTest::TearDown();
    }
    // A window passed in becomes the fixture's: it is kept in window and released by TearDown, so
    // the caller must not release it.
    void Run(NSWindow *host = nullptr)
    {
        bundle = MakeBundle("vm1");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, {}));
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        mks = vm->mks();
        ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
        // Without a VM client the model does not watch its presence: the test plays it.
        mks->adaptedMKS()->presentChanged.emit();
        window = host != nullptr ? host
                                 : (new NSWindow)
                                       ->initWithContentRect(NSMakeRect(0, 0, 400, 300),
                                                             NSWindowStyleMaskTitled,
                                                             NSBackingStoreBuffered, false);
        catcher = new Catcher;
        catcher->initWithFrame(NSMakeRect(0, 0, 400, 300));
        window->setContentView(catcher);
        // The window keeps its content view, so the fixture gives up its own reference; catcher is
        // valid as long as the window is.
        catcher->release();
        view = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        view->setMKS(mks);
        // Input must be wanted, the window key and the view first responder before a click can go
        // to the guest; the lines below complete this.
        view->setWantsInput(true);
        mks->registerView(view);
        catcher->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(view);
    }
    size_t GrabRequests(bool motion)
    {
        // Matches the beginning of the line, so requests count whatever window they name.
        return LoggedStarting(bundle,
                              std::string("mks grabRequest motionGrab=") + (motion ? "1" : "0"));
    }
    // Calls the handler directly and does not move the pointer, so entering can be repeated with
    // no exit in between.
    void Enter() { view->mouseEntered(NSEvent::mouseEvent(0, NSMakePoint(5, 5), 0, 0, 0)); }
    // Waits until the face reports the state. It can fail fatally, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Grab(int state)
    {
        mks->setGrabState(state);
        ASSERT_TRUE(RunUntil([&] { return mks->grabState() == state; }));
    }
    // The console handles commands in order: once a marker command is logged, everything
    // sent before it was.
    void Settle()
    {
        // Counted before sending, so that the markers of earlier calls do not end the wait too
        // soon. A test needs this before it claims that something was not sent.
        const size_t markers = LoggedStarting(bundle, "mks setCursorGrabAllowed");
        mks->adaptedMKS()->SetCursorGrabAllowed(true, {}, {});
        ASSERT_TRUE(
            RunUntil([&] { return LoggedStarting(bundle, "mks setCursorGrabAllowed") > markers; }));
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ScriptedUser user;
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIMKS *mks = nullptr;
    NSWindow *window = nullptr;
    NSWindow *other = nullptr;
    Catcher *catcher = nullptr;
    DUIMKSView *view = nullptr;
};

TEST_F(DuiMKSViewTest, AClickGrabsWithoutMotion)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    EXPECT_TRUE(view->shouldSendInputToGuest());
    Enter();
    user.click(window, NSMakePoint(10, 10));
    ASSERT_TRUE(RunUntil([&] { return GrabRequests(false) >= 1; }));
    // The wait above ends with the first request; settling gives a second one time to arrive
    // before the exact count is checked.
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(1u, GrabRequests(false));
    EXPECT_EQ(0u, GrabRequests(true));
    EXPECT_TRUE(Logged(bundle, "mks grabRequest motionGrab=0 windowId=0"));
    EXPECT_EQ(0, catcher->downs);
}

// New bounds renew the tracking rectangle: a pointer already inside counts as entered.
TEST_F(DuiMKSViewTest, NewBoundsRenewTheTrackingRect)
{
    // Made before Run so that it also records the tracking rectangle of the view's set-up.
    AppKitRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(Run());
    const std::vector<int> before = recorder.trackingRects(window->windowNumber());
    ASSERT_EQ(1u, before.size());
    // Switched off by hand, so that finding it on again shows the view took the pointer as
    // entered.
    window->setAcceptsMouseMovedEvents(false);
    window->setMouseLocation(NSMakePoint(200, 150));
    // The bounds have the same values as before: setting them is enough to renew the rectangle.
    view->setBounds(NSMakeRect(0, 0, 400, 300));
    EXPECT_TRUE(window->acceptsMouseMovedEvents());
    const std::vector<int> after = recorder.trackingRects(window->windowNumber());
    ASSERT_EQ(1u, after.size());
    EXPECT_NE(before[0], after[0]) << "the old rectangle goes and a new one takes its place";
}

TEST_F(DuiMKSViewTest, AViewThatWantsNoInputNeverGrabs)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    view->setWantsInput(false);
    EXPECT_FALSE(view->hasPointingHandCursor());
    user.click(window, NSMakePoint(10, 10));
    // The view did not keep the click, so it went on to the superview.
    EXPECT_EQ(1, catcher->downs);
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(0u, GrabRequests(false));
}

// Losing key status releases softly; back in the key window, the pointer grabs by motion.
TEST_F(DuiMKSViewTest, KeyLossReleasesSoftlyAndReentryGrabsByMotion)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    Enter();
    // While the guest has the grab, the window's cursor rectangles are off; they come back with
    // the release.
    EXPECT_TRUE(RunUntil([&] { return !window->areCursorRectsEnabled(); }));
    other = (new NSWindow)
                ->initWithContentRect(NSMakeRect(500, 0, 10, 10), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
    // The second window takes the key status away from the first.
    other->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return window->areCursorRectsEnabled(); }));
    window->makeKeyAndOrderFront(nullptr);
    // The earlier entry does not count any more: the pointer has to enter again once the window is
    // key, and this time the request is for motion.
    Enter();
    ASSERT_TRUE(RunUntil([&] { return GrabRequests(true) == 1; }));
    EXPECT_TRUE(Logged(bundle, "mks grabRequest motionGrab=1 windowId=0"));
}

TEST_F(DuiMKSViewTest, NothingGrabsByMotionAfterAHardRelease)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    // Withdrawing the wish for input while grabbed is a hard release, state 0, where the loss of
    // key status gives state 1.
    view->setWantsInput(false);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 0; }));
    // Input is wanted again and the pointer enters, leaves and enters. None of this may bring a
    // request after a hard release.
    view->setWantsInput(true);
    Enter();
    view->mouseExited(nullptr);
    Enter();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(0u, GrabRequests(true));
    EXPECT_EQ(0u, GrabRequests(false));
}

// A hard release of a grab (the hot key) takes the keyboard from the guest: the window's own
// controls have the keys until a click gives them back; a soft release keeps them.
TEST_F(DuiMKSViewTest, AHardReleaseTakesTheKeyboardBackUntilAClick)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    // Each state held until the view has seen it (the cursor rectangles follow the grab), as
    // a user's grab is.
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    ASSERT_TRUE(RunUntil([&] { return !window->areCursorRectsEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(Grab(1));
    ASSERT_TRUE(RunUntil([&] { return window->areCursorRectsEnabled(); }));
    EXPECT_EQ(window->firstResponder(), view) << "a soft release keeps the keyboard";
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    ASSERT_TRUE(RunUntil([&] { return !window->areCursorRectsEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(Grab(0));
    // Awaited rather than checked at once, because the view gives up the keyboard some time after
    // the state has changed.
    EXPECT_TRUE(RunUntil([&] { return window->firstResponder() != view; }));
    EXPECT_FALSE(view->shouldSendInputToGuest());
    // The pointer enters before the click, as it would with a real user.
    Enter();
    user.click(window, NSMakePoint(10, 10));
    EXPECT_EQ(window->firstResponder(), view);
    EXPECT_TRUE(view->shouldSendInputToGuest());
}

TEST_F(DuiMKSViewTest, AClickInAWindowThatMayNotBecomeKeyMakesItsParentKey)
{
    auto *parent = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    auto *child =
        (new BorderlessWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSBackingStoreBuffered, false);
    ASSERT_NO_FATAL_FAILURE(Run(child));
    // Handed to the fixture for its release.
    other = parent;
    parent->addChildWindow(child);
    // Set after Run, which has already ordered the child to the front and made the view its first
    // responder.
    child->setAllowBecomingKeyWindow(false);
    NSEvent *down = NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(10, 10), 0,
                                        child->windowNumber(), 1);
    EXPECT_FALSE(parent->isKeyWindow());
    // Sent straight to the view, so that the event's usual way through the application plays no
    // part in who becomes key.
    view->mouseDown(down);
    EXPECT_TRUE(parent->isKeyWindow());
    EXPECT_EQ(1, view->dndDraggingState());
    // The two windows are released separately in TearDown, so the link between them is cut first.
    parent->removeChildWindow(child);
}

TEST_F(DuiMKSViewTest, TheWheelIsSwallowedWhileGrabbed)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    NSEvent *wheel = NSEvent::mouseEvent(NSEventTypeScrollWheel, NSMakePoint(10, 10), 0,
                                         window->windowNumber(), 0);
    user.sendEvent(wheel);
    EXPECT_EQ(1, catcher->wheels);
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    // The same event is sent a second time; the grab is the only difference, and the count stays
    // at 1.
    user.sendEvent(wheel);
    EXPECT_EQ(1, catcher->wheels);
}

// The surface is made by displaying the view once; an update asks for a rebinding.
TEST_F(DuiMKSViewTest, TheSurfaceIsAskedAgainAfterADisplay)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    auto *listener = new Listener;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(listener, sel_registerName("heard:"),
                        DUIMKSCoordinatedViewWillDrawNotification, view);
    auto *loose = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 16, 16));
    catcher->addSubview(loose);
    // Gives the context a window but no pixels, so there is no surface id to hand out until the
    // view has been displayed.
    CGLContext_SetDrawable(loose->openGLContext(), window->windowNumber(), 0, 0);
    center->addObserver(listener, sel_registerName("heard:"),
                        DUIMKSCoordinatedViewWillDrawNotification, loose);
    // Adding the view may have caused a notification already; counting starts here.
    listener->heard = 0;
    // Asking for the id displays the view, which is heard once. The second call below finds the
    // surface and displays nothing.
    const int id = loose->surfaceID();
    EXPECT_NE(0, id);
    EXPECT_EQ(1, listener->heard);
    EXPECT_EQ(id, loose->surfaceID());
    EXPECT_EQ(1, listener->heard);
    // The listener is taken out of the centre before its release, covering both registrations.
    center->removeObserver(listener);
    loose->removeFromSuperview();
    loose->release();
    // A view in no window has no surface to give.
    auto *orphan = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 0, 0));
    EXPECT_EQ(0, orphan->surfaceID());
    orphan->release();
    listener->release();
}

// The window server's pass draws the guest's surface where it reaches and the background
// colour (black while none is set) everywhere else in the view, never over the guest. No VM:
// the fixture gives the surfaces their private run folder.
TEST_F(DuiMKSViewTest, TheBackgroundFillsWhereTheGuestsSurfaceDoesNotReach)
{
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    // The window lies at 100,100 on the screen, so a mix-up of window and screen coordinates would
    // shift the sampled pixels.
    window = (new NSWindow)
                 ->initWithContentRect(NSMakeRect(100, 100, 400, 300), NSWindowStyleMaskTitled,
                                       NSBackingStoreBuffered, false);
    window->makeKeyAndOrderFront(nullptr);
    view = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    window->contentView()->addSubview(view);
    const uint32 guestPixel = 0xFF336699;
    // The half-grey case rounds up: 0.5 * 255 = 127.5 gives 0x80. Its surface spans the full
    // width, and the last case has no guest area at all.
    const struct {
        const char *what;
        NSColor *color;
        uint32 width, height;
        uint32 background;
    } cases[] = {
        {"no colour", nullptr, 120, 80, 0xFF000000},
        {"red", NSColor::colorWithCalibratedRed(1, 0, 0, 1), 120, 80, 0xFFFF0000},
        {"half-grey", NSColor::colorWithCalibratedWhite(0.5, 1), 400, 60, 0xFF808080},
        {"no guest size", NSColor::blueColor(), 0, 0, 0xFF0000FF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        view->setBackgroundColor(c.color);
        CGLContext_SetDrawable(view->openGLContext(), window->windowNumber(), c.width, c.height);
        OpenGLSurface *surface = CGLContext_GetSurfaceObject(view->openGLContext());
        // A drawable of 0 by 0 may leave the context without a surface to fill.
        if (surface != nullptr) {
            OpenGLSurface_Fill(surface, guestPixel);
        }
        view->setNeedsDisplay(true);
        const AppKitSurface pass = recorder.drawPass(window);
        ASSERT_NE(nullptr, pass.pixels);
        ASSERT_GE(pass.width, 400u);
        ASSERT_GE(pass.height, 300u);
        // The pixel at a point of the view (window rows run from the top).
        auto at = [&](CGFloat x, CGFloat y) {
            const NSPoint p = view->convertPointToBase(NSMakePoint(x, y));
            // Base coordinates grow upwards and rows downwards, so y is turned over: y 2.5 in a
            // pass 300 high is row 300 - 1 - 2 = 297. The stride, not the width, separates the
            // rows.
            return pass.pixels[(pass.height - 1 - uint32(p.y)) * pass.stride + uint32(p.x)];
        };
        const NSRect guest = NSMakeRect(0, 0, c.width, c.height);
        // The local count other hides the fixture's window of that name in this loop.
        int guestSeen = 0, backgroundSeen = 0, other = 0;
        // Samples the centre of each 5 by 5 cell, 80 columns by 60 rows. The guest sizes are
        // multiples of 5, so no sample falls on an edge.
        for (CGFloat y = 2.5; y < 300; y += 5) {
            for (CGFloat x = 2.5; x < 400; x += 5) {
                const uint32 pixel = at(x, y);
                const bool inGuest = NSPointInRect(NSMakePoint(x, y), guest);
                if (inGuest && pixel == guestPixel) {
                    guestSeen++;
                } else if (!inGuest && pixel == c.background) {
                    backgroundSeen++;
                } else {
                    // Collects both kinds of error: background over the guest and anything but the
                    // background outside it.
                    other++;
                }
            }
        }
        EXPECT_EQ(0, other) << std::hex << "guest corner " << at(2.5, 2.5) << ", far corner "
                            << at(397.5, 297.5);
        // For 120 by 80 this is 24 * 16 = 384 guest samples, which leaves 4800 - 384 = 4416 for
        // the background. The exact counts keep the test from passing with a guest area of the
        // wrong size.
        EXPECT_EQ(int(c.width / 5) * int(c.height / 5), guestSeen);
        EXPECT_EQ(80 * 60 - guestSeen, backgroundSeen);
    }
}

}  // namespace
