// The console face, its guest screens and the view-to-surface coordination against the VM
// process stand-in, which paints its test pattern into the views' shared-memory surfaces
// when it answers a window transaction's fence.
#include <limits.h>
#include <math.h>

#include <string>
#include <vector>

#include "../../../../peers/rux/ruxPattern.h"
#include "appKitApplication.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWorkspace.h"
#include "cuiMksScreenMgr.h"
#include "duiMKS.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "foundationNotificationCenter.h"
#include "openGLSurface.h"
#include "region.h"
#include "vmHome.h"

namespace {

// A coordinated view with its own surface; it counts what the coordinator asks of it.
class SurfaceView : public NSView, public DUIMKSRegisteredView {
public:
    // Returns the view so that it can be chained to new. The drawable is attached here because
    // registration passes on the surface id, which must exist by then; one point of the frame is
    // one pixel of the surface.
    SurfaceView *init(NSRect frame)
    {
        initWithFrame(frame);
        context = CGLContext_Create();
        CGLContext_SetDrawable(context, kWindow, uint32(frame.size.width),
                               uint32(frame.size.height));
        return this;
    }
    // Both bases declare this method; the qualified call picks the one of NSView and keeps the
    // override from calling itself.
    NSRect frame() const override { return NSView::frame(); }
    int windowNumber() const override { return kWindow; }
    void setNeedsDisplay(bool flag) override
    {
        // Passed on so that needsDisplay() keeps its real state. Adding the flag counts requests
        // to display and leaves out calls with false.
        NSView::setNeedsDisplay(flag);
        displayRequests += flag;
    }
    // Unset, the three optionals tell the coordinator that the view has no clipping or scrollers;
    // a test sets the fields before it draws.
    std::optional<NSRect> visibleRect() const override { return visible; }
    std::optional<float> horizontalScrollerValue() const override { return hScroller; }
    std::optional<float> verticalScrollerValue() const override { return vScroller; }
    bool clearView() override
    {
        clears++;
        CGLContext_Clear(context, 0xff000000);
        return true;
    }
    std::optional<int> currentSurfaceID() const override { return surfaceID(); }
    // Asked from the context on every call and never stored, so a new drawable shows up at once as
    // a new id. The connection and window results are not needed.
    int surfaceID() const
    {
        CGSConnectionID cid = 0;
        CGSWindowID wid = kWindow;
        CGSSurfaceID sid = 0;
        CGLGetSurface(context, &cid, &wid, &sid);
        return sid;
    }
    uint32 Pixel(int x, int y)
    {
        OpenGLSurface *s = CGLContext_GetSurfaceObject(context);
        // Rows follow one another at the surface's own width. Nothing checks the range, so x and y
        // must lie inside the surface the context has now.
        return OpenGLSurface_GetPixels(s)[y * OpenGLSurface_GetWidth(s) + x];
    }
    // Plays the start of a display pass: the coordinator listens for this notification and begins
    // a redraw for the view given as its object.
    void Draw()
    {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIMKSCoordinatedViewWillDrawNotification, this);
    }

    // One window number serves every view of these tests; the surfaces, not the windows, tell them
    // apart.
    static constexpr int kWindow = 7;
    CGLContextObj context = nullptr;
    std::optional<NSRect> visible;
    std::optional<float> hScroller;
    std::optional<float> vScroller;
    int clears = 0;
    int displayRequests = 0;

protected:
    // Protected, as the view is reference counted and ends with its last release; its surface
    // context goes with it.
    ~SurfaceView() override { CGLContext_Destroy(context); }
};

// Counts the notifications of one key.
class KeyCounter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &key, id) override { told[key]++; }
    std::map<std::string, int> told;
};

// Run starts a VM and a coordinator, RunPresent also waits for the console, and View adds
// registered views. The helpers then read the results from the VM process's log and its mks/window
// nodes.
class DuiMKSTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        // Views leave the coordinator before it is released. Some were unregistered by their test
        // already or never registered with it, so unregisterView has to accept views it does not
        // know.
        for (SurfaceView *v : views) {
            if (coordinator != nullptr) {
                coordinator->unregisterView(v);
            }
            NSRelease(v);
        }
        NSRelease(coordinator);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            // The model is reached through its face, so it has to be deleted before the face is
            // released.
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    // Screen 0 is 640 by 480 at 0,0 and screen 1 is 320 by 200 at -320,-100. Together they span
    // -320 to 640 and -100 to 480, a virtual screen of 960 by 580. Tests that need more screens or
    // a fault pass further switches.
    void Run(std::vector<std::string> switches)
    {
        switches.push_back("ombrix.test.screen0=0:0:640:480:primary");
        switches.push_back("ombrix.test.screen1=-320:-100:320:200");
        bundle = MakeBundle("vm1");
        // A failed ASSERT inside a helper returns from that helper alone, hence this wrapper here
        // and around Run in the tests.
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        mks = vm->mks();
        ASSERT_NE(nullptr, mks);
        screens = vm->mksScreenMgr();
        // At least two, because a test's own switches may add more. View looks screens up by id,
        // so they have to be there before it is called.
        ASSERT_TRUE(RunUntil([&] { return screens->screens().size() >= 2; }));
        coordinator = DUICreateMKSWindowViewCoordinator(mks);
    }
    void RunPresent(std::vector<std::string> switches = {})
    {
        ASSERT_NO_FATAL_FAILURE(Run(switches));
        ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
        PresenceChanged();
    }
    // The model watches its presence only with a VM client, which these tests have not: the
    // test plays the model's signal.
    void PresenceChanged() { mks->adaptedMKS()->presentChanged.emit(); }
    // The view is put in the list first, so TearDown releases it even when the test stops early.
    // The surface id is the one at registration and may be outdated later.
    SurfaceView *View(NSRect frame, int screenID)
    {
        auto *v = (new SurfaceView)->init(frame);
        views.push_back(v);
        coordinator->registerView(v, v->surfaceID(), screens->screenWithID(screenID));
        return v;
    }
    // Runs the loop until no redraw is pending. With nothing pending the condition holds from the
    // start, so a true result alone does not prove that a transaction was made.
    bool Settled()
    {
        return RunUntil([&] { return !coordinator->redrawPending(); });
    }
    // Counts the fences logged since fence0. A test sets fence0 from this very method while it is
    // still zero; a second assignment would store a difference and not a total.
    size_t Transactions() { return LoggedStarting(bundle, "window transaction fence ") - fence0; }
    // The window id is looked up on each call, so the view must still be registered: without a
    // window the id is -1 and the path names no node.
    std::string Window(SurfaceView *v, const std::string &rel)
    {
        return Get(bundle.vmRoot + "mks/window/#" + std::to_string(mks->mksWindowIDForView(v)) +
                   "/" + rel);
    }
    // Joined as left, top, right and bottom: edges in guest coordinates, not a size.
    std::string Source(SurfaceView *v)
    {
        return Window(v, "source/rect/left") + " " + Window(v, "source/rect/top") + " " +
               Window(v, "source/rect/right") + " " + Window(v, "source/rect/bottom");
    }

    AppKitRecorder recorder;
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIMKS *mks = nullptr;
    DUIMKSScreenMgr *screens = nullptr;
    DUIMKSWindowViewCoordinator *coordinator = nullptr;
    std::vector<SurfaceView *> views;
    size_t fence0 = 0;
};

TEST_F(DuiMKSTest, OneTransactionLeavesTheTestPatternInTheSurface)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 64, 48), 0);
    // The first view registered gets window 0.
    EXPECT_EQ(0, mks->mksWindowIDForView(v));
    // Taken after the registration, so that only the transactions of the draw below are counted.
    fence0 = Transactions();
    v->Draw();
    // Drawing starts the transaction without waiting for the answer, so the pending state and the
    // frozen screen can be seen here, before the loop runs.
    EXPECT_TRUE(coordinator->redrawPending());
    EXPECT_TRUE(recorder.screenUpdatesDisabled());
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
    EXPECT_EQ(1u, Transactions());
    // The four corners and one inner pixel. The 64 by 48 view shows 640 by 480, so one view pixel
    // is ten guest pixels: 63,47 shows the guest's 630,470.
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {31, 17}}) {
        EXPECT_EQ(rux::TestPatternPixel(0, x * 10, y * 10), v->Pixel(x, y)) << x << "," << y;
    }
}

// A resize gives the view a new surface after its registration: the VM process paints that.
TEST_F(DuiMKSTest, AViewResizedAfterItsRegistrationIsPaintedInItsNewSurface)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 64, 48), 0);
    const int registered = v->surfaceID();
    v->setFrame(NSMakeRect(0, 0, 32, 24));
    // Changing the frame does not touch the context; attaching the new size is what replaces the
    // surface.
    CGLContext_SetDrawable(v->context, SurfaceView::kWindow, 32, 24);
    // Without a new id the rest would pass even if the coordinator kept using the surface from the
    // registration.
    ASSERT_NE(registered, v->surfaceID());
    v->Draw();
    ASSERT_TRUE(Settled());
    // The scale is now 640 / 32 = 20 guest pixels for each view pixel.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 23}, {31, 23}, {15, 9}}) {
        EXPECT_EQ(rux::TestPatternPixel(0, x * 20, y * 20), v->Pixel(x, y)) << x << "," << y;
    }
}

TEST_F(DuiMKSTest, RedrawsWhilePendingCollapseIntoOneMore)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 32, 32), 1);
    fence0 = Transactions();
    v->Draw();
    // While a redraw is pending the view may not be resized: the answer is false and the screen
    // stays frozen.
    EXPECT_FALSE(coordinator->viewWillResize(v));
    EXPECT_TRUE(recorder.screenUpdatesDisabled());
    // Both draws arrive with the first still pending; neither opens a transaction of its own.
    v->Draw();
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(1u, Transactions());
    // What is left of the two draws is one request to display. No display pass runs here, so the
    // test makes the following draw itself.
    EXPECT_TRUE(v->needsDisplay());
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(2u, Transactions());
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
    // A resize between redraws freezes the view until the next completed redraw.
    EXPECT_TRUE(coordinator->viewWillResize(v));
    EXPECT_TRUE(recorder.screenUpdatesDisabled());
    // Only a redraw ends the freeze that the resize began, so the test must draw once more.
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
}

// Where the source rectangle of one redraw lands, by the view's state.
TEST_F(DuiMKSTest, TheSourceFollowsTheScreenTheRectAndTheScrollers)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    // An empty optional leaves the view's answer unset, and a zero rect stands for the whole
    // screen.
    struct Case {
        const char *name;
        int screen;
        NSRect frame;
        std::optional<NSRect> visible;
        std::optional<float> h, v;
        NSRect rect;
        const char *source;
    };
    // The numbers are edges. The virtual screen begins at its root, -320,-100, but screen 1 taken
    // alone begins at 0,0 although it lies at that root. A visible part of 320 by 240 without
    // scrollers ends at the far corner: 640 - 320 = 320 and 480 - 240 = 240. Scrollers at 0 move
    // it to 0,0. A rect at 10,20 of 100 by 50 ends at 110,70.
    const Case cases[] = {
        {"virtual screen from its root",
         -1,
         NSMakeRect(0, 0, 96, 58),
         {},
         {},
         {},
         {},
         "-320 -100 640 480"},
        {"other screen from 0,0", 1, NSMakeRect(0, 0, 32, 20), {}, {}, {}, {}, "0 0 320 200"},
        {"right-bottom part without scrollers",
         0,
         NSMakeRect(0, 0, 640, 480),
         NSMakeRect(0, 0, 320, 240),
         {},
         {},
         {},
         "320 240 640 480"},
        {"scrollers at the start",
         0,
         NSMakeRect(0, 0, 640, 480),
         NSMakeRect(0, 0, 320, 240),
         0.0f,
         0.0f,
         {},
         "0 0 320 240"},
        {"a part of the screen",
         0,
         NSMakeRect(0, 0, 100, 100),
         {},
         {},
         {},
         NSMakeRect(10, 20, 100, 50),
         "10 20 110 70"},
    };
    for (const Case &c : cases) {
        // Each case gets a view of its own, so no rect, scroller or visible part is carried over;
        // the earlier views stay registered until TearDown.
        SurfaceView *v = View(c.frame, c.screen);
        v->visible = c.visible;
        v->hScroller = c.h;
        v->vScroller = c.v;
        coordinator->setRect(c.rect, v);
        v->Draw();
        ASSERT_TRUE(Settled()) << c.name;
        EXPECT_EQ(c.source, Source(v)) << c.name;
    }
}

// The clip region, in the view's coordinates, limits what the VM process paints.
TEST_F(DuiMKSTest, TheClipRegionLimitsThePaint)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 8, 8), 0);
    // The left half of the 8 by 8 view: x from 0 to 4 over its full height.
    _Box left = {0, 0, 4, 8, {}};
    _Region *region = Region_Create(&left, 0);
    coordinator->setRegion(region, v);
    // Destroyed before the draw, so the coordinator must not depend on the caller's region after
    // setRegion returns.
    Region_Destroy(region);
    v->Draw();
    ASSERT_TRUE(Settled());
    // The vertical axis is turned over on the way to the VM process: rows 0 to 8 become -8 to 0,
    // while x stays as it is.
    EXPECT_EQ("0 -8 4 0", Window(v, "dest/clipRegion"));
    // One view pixel is 640 / 8 = 80 by 480 / 8 = 60 guest pixels, so 1,1 shows the guest's 80,60.
    // The pixel at 6,1 lies right of the clip's edge at 4 and stays opaque black.
    EXPECT_EQ(rux::TestPatternPixel(0, 80, 60), v->Pixel(1, 1));
    EXPECT_EQ(0xff000000u, v->Pixel(6, 1));
    // A null region lifts the clip: the same pixel now shows 6 * 80 = 480, 60 of the guest.
    coordinator->setRegion(nullptr, v);
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(rux::TestPatternPixel(0, 480, 60), v->Pixel(6, 1));
}

TEST_F(DuiMKSTest, ARebindIsSentOnlyWithAnUnchangedDestination)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 40, 30), 0);
    v->Draw();
    ASSERT_TRUE(Settled());
    // The generation after the first redraw is the base for both halves of the test.
    const std::string first = Window(v, "dest/hostWindow/generation");
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIMKSCoordinatedViewNeedsRebindingNotification, v);
    // Widening the view from 40 to 50 changes the destination in the same redraw as the rebinding,
    // and so the generation stays.
    v->setFrame(NSMakeRect(0, 0, 50, 30));
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(first, Window(v, "dest/hostWindow/generation"));
    // Now the frame is the same as in the last redraw, so the rebinding is sent and the generation
    // goes up by exactly one.
    coordinator->rebindView(v);
    v->Draw();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(std::to_string(std::stoi(first) + 1), Window(v, "dest/hostWindow/generation"));
}

TEST_F(DuiMKSTest, EachScreenIsObservedOnce)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *a = View(NSMakeRect(0, 0, 10, 10), 0);
    SurfaceView *b = View(NSMakeRect(0, 0, 10, 10), 0);
    DUIMKSScreen *screen = screens->screenWithID(0);
    // Registration may have asked for a display already; the counts start from zero here.
    a->displayRequests = b->displayRequests = 0;
    // Reports a change of the size on the shared screen. One request for each view is right; an
    // observation per view would give two.
    DUITouchKey(screen, "size");
    EXPECT_EQ(1, a->displayRequests);
    EXPECT_EQ(1, b->displayRequests);
    // One view leaves, but the screen must still be observed for the other, whose count goes on
    // from 1 to 2.
    coordinator->unregisterView(a);
    DUITouchKey(screen, "size");
    EXPECT_EQ(2, b->displayRequests);
    // The last view of screen 0 moves to screen 1, so nothing of screen 0 may reach it any more.
    // The count is reset afterwards, as the move may itself ask for a display.
    coordinator->setScreen(screens->screenWithID(1), b);
    b->displayRequests = 0;
    DUITouchKey(screen, "root");
    EXPECT_EQ(0, b->displayRequests);
}

// The display goes at the first transaction: it fails, the views are cleared, nothing stays
// frozen and later redraws commit nothing.
TEST_F(DuiMKSTest, AConsoleGoneClearsTheViewsAndCommitsNothing)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent({"ombrix.test.windowFault=1:noDisplay"}));
    SurfaceView *v = View(NSMakeRect(0, 0, 16, 16), 0);
    fence0 = Transactions();
    v->Draw();
    // Both are awaited: the console has to be gone and the failed redraw must not stay pending.
    ASSERT_TRUE(RunUntil([&] { return !mks->present() && !coordinator->redrawPending(); }));
    // Nothing is cleared yet, because the model's signal has not been played; the clearing follows
    // from the next line.
    EXPECT_EQ(0, v->clears);
    PresenceChanged();
    EXPECT_GE(v->clears, 1);
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
    const int clears = v->clears;
    // Without a console the draw ends at once: one more clear, nothing pending and no second
    // transaction.
    v->Draw();
    EXPECT_FALSE(coordinator->redrawPending());
    EXPECT_EQ(clears + 1, v->clears);
    EXPECT_EQ(1u, Transactions());
}

// Fences answered out of order (a stale one first), twice, or late after the view went: no
// crash, no frozen view, and the late answer lets the redraw's context go.
TEST_F(DuiMKSTest, FencesOutOfOrderTwiceOrLateFreezeNothing)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent({"ombrix.test.windowFault=1:stale,2:twice,3:late"}));
    SurfaceView *v = View(NSMakeRect(0, 0, 8, 8), 0);
    // Transaction 1 gets a stale fence first and transaction 2 its fence twice; each must still
    // settle with the right pixels.
    for (int i = 0; i < 2; i++) {
        v->Draw();
        ASSERT_TRUE(Settled()) << i;
        EXPECT_EQ(rux::TestPatternPixel(0, 80, 60), v->Pixel(1, 1));
    }
    {
        // Only the transaction holds the redraw's context.
        NSAutoreleasePool inner;
        v->Draw();
    }
    // The answer to the third redraw is held back, so the redraw stays pending, resizing is
    // refused and the screen is frozen.
    ASSERT_TRUE(
        RunUntil([&] { return Logged(bundle, "window transaction 3: fence 4 held back"); }));
    EXPECT_TRUE(coordinator->redrawPending());
    EXPECT_FALSE(coordinator->viewWillResize(v));
    EXPECT_TRUE(recorder.screenUpdatesDisabled());
    // Taking away the view with the unanswered redraw must end the freeze at once, without waiting
    // for the fence.
    coordinator->unregisterView(v);
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
    EXPECT_FALSE(coordinator->redrawPending());
    // The held redraw's context still retains the view, so a falling count shows that the context
    // has been let go. The test's own reference keeps the view valid for the comparison.
    const int held = v->retainCount();
    mks->adaptedMKS()->SetCursorGrabAllowed(true, {}, {});
    ASSERT_TRUE(RunUntil([&] { return v->retainCount() < held; }));
    EXPECT_EQ(1u, LoggedStarting(bundle, "late fence "));
}

// Screens of no pixels and of the largest int: the view is cleared or shown, never frozen.
TEST_F(DuiMKSTest, ScreensWithoutSizeOrHugeAreClearedOrShown)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent(
        {"ombrix.test.screen2=0:0:0:0", "ombrix.test.screen3=0:0:2147483647:2147483647"}));
    // Run waits for two screens only; the two added by the switches may come later, and the views
    // below need them.
    ASSERT_TRUE(RunUntil([&] { return screens->screens().size() == 4; }));
    SurfaceView *empty = View(NSMakeRect(0, 0, 8, 8), 2);
    SurfaceView *huge = View(NSMakeRect(0, 0, 8, 8), 3);
    // The third way to have nothing to show: a screen with pixels but a view without width.
    SurfaceView *noWidth = View(NSMakeRect(0, 0, 0, 8), 0);
    // All three draw before the loop runs, so the views that are cleared must not hold up the one
    // that is painted.
    for (SurfaceView *v : {empty, huge, noWidth}) {
        v->Draw();
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(1, empty->clears);
    EXPECT_EQ(1, noWidth->clears);
    EXPECT_EQ(0, huge->clears);
    EXPECT_EQ("0 0 2147483647 2147483647", Source(huge));
    EXPECT_FALSE(recorder.screenUpdatesDisabled());
}

TEST_F(DuiMKSTest, ViewsGetWindowsAndCooperation)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    // Made without View(), so the coordinator does not know it. Adding it to the list leaves its
    // release to TearDown.
    auto *stranger = (new SurfaceView)->init(NSMakeRect(0, 0, 1, 1));
    views.push_back(stranger);
    EXPECT_EQ(-1, mks->mksWindowIDForView(stranger));
    EXPECT_FALSE(mks->cooperating());
    mks->registerView(stranger, false);
    // Registered with false it gets window 1, even though no other view is registered; window 0
    // goes to the view registered below with the default argument.
    EXPECT_EQ(1, mks->mksWindowIDForView(stranger));
    EXPECT_TRUE(mks->cooperating());
    mks->registerView(views.emplace_back((new SurfaceView)->init(NSMakeRect(0, 0, 1, 1))));
    EXPECT_EQ(0, mks->mksWindowIDForView(views.back()));
    mks->unregisterView(stranger);
    // One registered view is enough for cooperation; it ends when the last one leaves.
    EXPECT_TRUE(mks->cooperating());
    mks->unregisterView(views.back());
    EXPECT_FALSE(mks->cooperating());
    EXPECT_EQ(-1, mks->mksWindowIDForView(stranger));
}

TEST_F(DuiMKSTest, GrabRequestsAndTheConsoleCommandsReachTheVM)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    SurfaceView *v = View(NSMakeRect(0, 0, 4, 4), 0);
    mks->sendGrabRequestForView(v, true, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(
        RunUntil([&] { return Logged(bundle, "mks grabRequest motionGrab=1 windowId=0"); }));
    int done = 0;
    // The callbacks write to a local by reference, so the test must wait for both before it
    // returns.
    mks->adaptedMKS()->SetCursorGrabAllowed(false, [&] { done++; }, {});
    // Mixed flags and a negative x make a swapped or lost argument show up in the log, where left,
    // middle and button 5 are 1 and the other two 0.
    mks->adaptedMKS()->SendSeamworkMouseEvent(-3, 7, 1, true, false, true, false, true,
                                              [&] { done++; }, {});
    ASSERT_TRUE(RunUntil([&] { return done == 2; }));
    EXPECT_TRUE(Logged(bundle, "mks setCursorGrabAllowed allowed=0"));
    EXPECT_TRUE(Logged(bundle,
                       "mks sendSeamworkMouseEvent button4=0 button5=1 buttonLeft=1 "
                       "buttonMiddle=1 buttonRight=0 dz=1 x=-3 y=7"));
    // Read back with no wait: the value is expected in its node as soon as the call returns.
    mks->adaptedMKS()->SetDelayGUIKeyUp(250);
    EXPECT_EQ("250", Get(bundle.vmRoot + "mks/prefs/delayGUIKeyUp"));
}

TEST_F(DuiMKSTest, LosingFocusWhileGrabbedReleasesSoftly)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    mks->setGrabState(2);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 2; }));
    EXPECT_TRUE(mks->isGrabbed());
    // The application losing its active state turns the grab into state 1, the soft release, and
    // not into 0.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationDidResignActiveNotification, nullptr);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 1; }));
    mks->setGrabState(0);
    ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 0; }));
    // Not grabbed and present: losing focus changes nothing.
    NSWorkspace::sharedWorkspace()->notificationCenter()->postNotificationName(
        NSWorkspaceWillSleepNotification, nullptr);
    // Serves as a marker: once it is logged, a release caused by the sleep notification would have
    // been logged too. The four lines are the states 2, 1, 0 and 0.
    mks->setGrabState(0);
    ASSERT_TRUE(RunUntil([&] { return LoggedStarting(bundle, "grab state ") == 4; }));
    EXPECT_EQ(0, mks->grabState());
}

TEST_F(DuiMKSTest, AGrabIsRefusedWhileTheVMCannotGrab)
{
    // Run and not RunPresent, because without a display the console would never become present and
    // the wait would fail.
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.noDisplay=1"}));
    EXPECT_FALSE(vm->canGrab());
    // States 2, 3 and 7 are refused. The request for state 1 comes last and does pass, so its line
    // in the log shows that the earlier ones have been dealt with and left none.
    mks->setGrabState(2);
    mks->setGrabState(3);
    mks->setGrabState(7);
    mks->setGrabState(1);
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "grab state ungrabbedSoft"); }));
    EXPECT_EQ(1u, LoggedStarting(bundle, "grab state "));
}

TEST_F(DuiMKSTest, TheHostCursorFollowsTheLock)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent({"ombrix.test.cursorLocked=1"}));
    // Checked without a wait: the cursor must be detached by the time the console's presence has
    // been announced.
    EXPECT_FALSE(recorder.cursorAssociated());
}

TEST_F(DuiMKSTest, AfterTheModelEndsEveryAnswerIsEmpty)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent());
    auto *counter = new KeyCounter;
    // The VM's face lets go of the console's face below, and this reference keeps it usable for
    // the checks; the release at the end balances it.
    mks->retain();
    mks->addObserver(counter, "vm");
    SurfaceView *v = View(NSMakeRect(0, 0, 4, 4), 0);
    coordinator->unregisterView(v);
    // This ends the adaptation. From here on each answer must come from the face alone, as zero,
    // false, empty or null.
    vm->setMks(nullptr);
    EXPECT_FALSE(mks->adaptationIsValid());
    EXPECT_EQ(1, counter->told["vm"]);
    EXPECT_EQ(0, mks->grabState());
    EXPECT_FALSE(mks->present());
    EXPECT_FALSE(mks->cooperating());
    EXPECT_EQ(NSSize(), mks->virtualScreenSize());
    EXPECT_TRUE(mks->guestTopology().empty());
    EXPECT_EQ(nullptr, mks->vm());
    EXPECT_EQ(nullptr, mks->beginTransaction());
    // Registering with an ended face is accepted but gives no window, so the id stays -1.
    mks->registerView(v);
    EXPECT_EQ(-1, mks->mksWindowIDForView(v));
    mks->removeObserver(counter, "vm");
    counter->release();
    mks->release();
}

TEST_F(DuiMKSTest, TheConsoleStateIsObservable)
{
    ASSERT_NO_FATAL_FAILURE(RunPresent({"ombrix.test.consoleGeometry=1"}));
    EXPECT_EQ(NSMakeSize(1024, 768), mks->virtualScreenSize());
    std::vector<NSRect> topology = mks->guestTopology();
    ASSERT_FALSE(topology.empty());
    EXPECT_EQ(NSMakeRect(0, 0, 1024, 768), topology[0]);
    // For these keys the face announces changes itself; automatic notification on top would tell
    // observers twice. For vm it relies on the automatic one.
    for (const char *key : {"cooperating", "grabState", "present", "virtualScreenSize",
                            "guestTopology", "guestHintFullScreen"}) {
        EXPECT_FALSE(mks->automaticallyNotifiesObserversForKey(key)) << key;
    }
    EXPECT_TRUE(mks->automaticallyNotifiesObserversForKey("vm"));
}

}  // namespace
