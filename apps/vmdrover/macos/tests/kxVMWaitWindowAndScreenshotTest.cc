// The wait window's indicator and dialog manager, the screenshot cell's look per power state
// and the image matrix that the key-view loop passes over.
#include <gtest/gtest.h>

#include <vector>

#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiDlgMgr.h"
#include "foundationNotificationCenter.h"
#include "kxVMScreenshotView.h"
#include "kxVMWaitWindowController.h"

namespace {

// Notes whether the indicator still spun when the window was about to close.
class CloseWatcher : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built once on the first call. The type string "v@:@" stands for a void method that takes
        // the receiver, the selector and one object, which is the shape the notification center
        // calls.
        static const NSClassInfo info("KXVMWaitWindowTestCloseWatcher", &NSObject::Class(),
                                      {{"willClose:", "v@:@", [](id self, NSInvocation &) {
                                            auto *w = static_cast<CloseWatcher *>(self);
                                            w->closes++;
                                            // Sampled inside the notification, because a check
                                            // after the close could not tell whether the indicator
                                            // stopped before or after it.
                                            w->spunAtClose = w->indicator->isAnimating();
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSProgressIndicator *indicator = nullptr;
    int closes = 0;
    // Starts true so that a notification that never arrives fails the first pass instead of
    // looking like a stopped indicator.
    bool spunAtClose = true;
};

class KXVMWaitWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = (new KXVMWaitWindowController)->init();
        watcher.indicator = controller->progressIndicator();
        // Filtered by this controller's window, so the close of another window does not count.
        NSNotificationCenter::defaultCenter()->addObserver(&watcher, sel_registerName("willClose:"),
                                                           NSWindowWillCloseNotification,
                                                           controller->window());
    }
    void TearDown() override
    {
        // Must come before the fixture dies: the watcher is a plain member, and the center would
        // otherwise go on addressing a destroyed object.
        NSNotificationCenter::defaultCenter()->removeObserver(&watcher);
        controller->release();
    }
    // Declared first, hence destroyed last: objects autoreleased during a test are let go after
    // the watcher is gone.
    NSAutoreleasePool pool;
    KXVMWaitWindowController *controller = nullptr;
    CloseWatcher watcher;
};

// Both ways of closing run on the same controller, so the second pass also shows that the window
// can be opened again after a close.
TEST_F(KXVMWaitWindowTest, TheIndicatorSpinsWhileOpenAndStopsBeforeEitherClose)
{
    ASSERT_NE(nullptr, controller->progressIndicator());
    EXPECT_EQ("kxVMWaitWindow", controller->windowNibName());
    ASSERT_NE(nullptr, controller->dlgMgr());
    EXPECT_EQ(controller->window(), controller->dlgMgr()->window());
    for (bool byUser : {false, true}) {
        SCOPED_TRACE(byUser ? "the user's close" : "close");
        controller->showWindow(nullptr);
        // Started explicitly on each pass, since the first pass left the indicator stopped and the
        // check needs one that has something to stop.
        controller->progressIndicator()->startAnimation(nullptr);
        // The count runs on across the passes, so each compares with its own start: 0 to 1 first,
        // then 1 to 2. This also keeps the false left in spunAtClose by the first pass from
        // satisfying the second unnoticed.
        const int before = watcher.closes;
        if (byUser) {
            controller->window()->performClose(nullptr);
        } else {
            controller->close();
        }
        EXPECT_EQ(before + 1, watcher.closes);
        EXPECT_FALSE(watcher.spunAtClose);
        EXPECT_FALSE(controller->window()->isVisible());
    }
}

// Each row pairs a power state and the presence of shots with the images and shine expected. State
// 2 gives the first placeholder even with shots, state 3 gives the shots at full shine, and state
// 3 without shots falls back to the second placeholder. 7 and -1 cover values outside the handled
// range.
TEST(KXVMScreenshotCellTest, WhatIsShownFollowsThePowerState)
{
    NSAutoreleasePool pool;
    NSImage *a = (new NSImage)->initWithSize(NSMakeSize(64, 48));
    NSImage *b = (new NSImage)->initWithSize(NSMakeSize(32, 24));
    const std::vector<NSImage *> shots = {a, b};
    NSImage *placeholder1 = VMImageCellSharedImage1();
    NSImage *placeholder2 = VMImageCellSharedImage2();
    struct Case {
        int powerState;
        bool withShots;
        std::vector<NSImage *> shown;
        CGFloat shine;  // -1: not set
    } cases[] = {
        {0, true, {placeholder1}, -1},  {2, true, {placeholder1}, -1},
        {2, false, {placeholder1}, -1}, {3, true, shots, 1.0},
        {1, true, shots, 0.0},          {4, true, shots, 0.0},
        {5, true, shots, 0.0},          {6, true, shots, 0.0},
        {1, false, {placeholder2}, -1}, {3, false, {placeholder2}, -1},
        {7, true, {placeholder2}, -1},  {-1, true, {placeholder2}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.powerState);
        // A new view for each row, so that no images or shine carry over from the row before.
        auto *view = static_cast<KXVMScreenshotView *>(
            (new KXVMScreenshotView)->initWithFrame(NSMakeRect(0, 0, 200, 150)));
        ASSERT_TRUE(view->cell()->isKindOfClass(KXVMScreenshotCell::Class()));
        // 0.5 differs from both values the cell may set, 0.0 and 1.0, so a row marked -1 can prove
        // that the shine was left alone.
        view->cell()->setShineFraction(0.5);
        view->setVMScreenshots(c.withShots ? shots : std::vector<NSImage *>{}, c.powerState);
        EXPECT_TRUE(view->cell()->shouldCacheScaledImages());
        // Compares pointers in order: the cell must hold these very image objects, not equal
        // copies.
        EXPECT_EQ(c.shown, view->cell()->images());
        EXPECT_EQ(c.shine < 0 ? 0.5 : c.shine, view->cell()->shineFraction());
        view->release();
    }
    a->release();
    b->release();
}

TEST(KXImageMatrixTest, TheKeyViewLoopPassesOverTheMatrix)
{
    NSAutoreleasePool pool;
    NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
    auto *first =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(0, 0, 50, 20)));
    auto *last =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(0, 50, 50, 20)));
    // Made editable so that the fields can take the keyboard focus; the loop needs a valid stop
    // after the matrix.
    first->setEditable(true);
    last->setEditable(true);
    auto *prototype = (new NSCell)->initTextCell("");
    auto *matrix = static_cast<KXImageMatrix *>(
        (new KXImageMatrix)
            ->initWithFrame(NSMakeRect(0, 100, 100, 40), NSHighlightModeMatrix, prototype, 1, 2));
    EXPECT_FALSE(matrix->canBecomeKeyView());
    for (NSView *view : std::vector<NSView *>{first, matrix, last}) {
        window->contentView()->addSubview(view);
    }
    // The chain is first, matrix, last. As the matrix refuses to be a key view, moving on from
    // first must land on last.
    first->setNextKeyView(matrix);
    matrix->setNextKeyView(last);
    window->makeFirstResponder(first);
    window->selectKeyViewFollowingView(first);
    NSResponder *focus = window->firstResponder();
    // A text field being edited hands first responder to its field editor, so either object counts
    // as focus on last. The null check matters because currentEditor() can be null too, and two
    // nulls would compare equal.
    EXPECT_TRUE(focus == last || (focus != nullptr && focus == last->currentEditor()));
    // Drops the references from creation; the content view keeps its own until the window goes.
    for (NSView *view : std::vector<NSView *>{first, matrix, last}) {
        view->release();
    }
    prototype->release();
    window->release();
}

}  // namespace
