// The guest screen view with the scripted user and the VM process stand-in: when a click,
// a focus change or the pointer asks for the grab, what reaches the console, and the surface
// the view hands out.
#include <string>

#include "appKitApplication.h"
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
    void mouseDown(NSEvent *) override { downs++; }
    void scrollWheel(NSEvent *) override { wheels++; }
    int downs = 0;
    int wheels = 0;
};

// Counts one notification.
class Listener : public NSObject {
public:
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

class DuiMKSViewTest : public VMHomeTest {
protected:
    void TearDown() override
    {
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
        NSEvent::setPressedMouseButtons(0);
        VMHomeTest::TearDown();
    }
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
        catcher->release();
        view = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        view->setMKS(mks);
        view->setWantsInput(true);
        mks->registerView(view);
        catcher->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(view);
    }
    size_t GrabRequests(bool motion)
    {
        return LoggedStarting(bundle,
                              std::string("mks grabRequest motionGrab=") + (motion ? "1" : "0"));
    }
    void Enter() { view->mouseEntered(NSEvent::mouseEvent(0, NSMakePoint(5, 5), 0, 0, 0)); }
    void Grab(int state)
    {
        mks->setGrabState(state);
        ASSERT_TRUE(RunUntil([&] { return mks->grabState() == state; }));
    }
    // The console handles commands in order: once a marker command is logged, everything
    // sent before it was.
    void Settle()
    {
        const size_t markers = LoggedStarting(bundle, "mks setCursorGrabAllowed");
        mks->adaptedMKS()->SetCursorGrabAllowed(true, {}, {});
        ASSERT_TRUE(
            RunUntil([&] { return LoggedStarting(bundle, "mks setCursorGrabAllowed") > markers; }));
    }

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
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(1u, GrabRequests(false));
    EXPECT_EQ(0u, GrabRequests(true));
    EXPECT_TRUE(Logged(bundle, "mks grabRequest motionGrab=0 windowId=0"));
    EXPECT_EQ(0, catcher->downs);
}

// New bounds renew the tracking rectangle: a pointer already inside counts as entered.
TEST_F(DuiMKSViewTest, NewBoundsRenewTheTrackingRect)
{
    AppKitRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(Run());
    const std::vector<int> before = recorder.trackingRects(window->windowNumber());
    ASSERT_EQ(1u, before.size());
    window->setAcceptsMouseMovedEvents(false);
    window->setMouseLocation(NSMakePoint(200, 150));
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
    EXPECT_TRUE(RunUntil([&] { return !window->areCursorRectsEnabled(); }));
    other = (new NSWindow)
                ->initWithContentRect(NSMakeRect(500, 0, 10, 10), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
    other->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return window->areCursorRectsEnabled(); }));
    window->makeKeyAndOrderFront(nullptr);
    Enter();
    ASSERT_TRUE(RunUntil([&] { return GrabRequests(true) == 1; }));
    EXPECT_TRUE(Logged(bundle, "mks grabRequest motionGrab=1 windowId=0"));
}

TEST_F(DuiMKSViewTest, NothingGrabsByMotionAfterAHardRelease)
{
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_NO_FATAL_FAILURE(Grab(2));
    view->setWantsInput(false);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 0; }));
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
    EXPECT_TRUE(RunUntil([&] { return window->firstResponder() != view; }));
    EXPECT_FALSE(view->shouldSendInputToGuest());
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
    other = parent;
    parent->addChildWindow(child);
    child->setAllowBecomingKeyWindow(false);
    NSEvent *down = NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(10, 10), 0,
                                        child->windowNumber(), 1);
    EXPECT_FALSE(parent->isKeyWindow());
    view->mouseDown(down);
    EXPECT_TRUE(parent->isKeyWindow());
    EXPECT_EQ(1, view->dndDraggingState());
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
    CGLContext_SetDrawable(loose->openGLContext(), window->windowNumber(), 0, 0);
    center->addObserver(listener, sel_registerName("heard:"),
                        DUIMKSCoordinatedViewWillDrawNotification, loose);
    listener->heard = 0;
    const int id = loose->surfaceID();
    EXPECT_NE(0, id);
    EXPECT_EQ(1, listener->heard);
    EXPECT_EQ(id, loose->surfaceID());
    EXPECT_EQ(1, listener->heard);
    center->removeObserver(listener);
    loose->removeFromSuperview();
    loose->release();
    // A view in no window has no surface to give.
    auto *orphan = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 0, 0));
    EXPECT_EQ(0, orphan->surfaceID());
    orphan->release();
    listener->release();
}

}  // namespace
