// The library window's split view and its grip, and the information view's background, in a
// 700-point split view whose delegate holds the divider between 200 and 500 as the library window
// does: where the divider goes, drags held at a limit, the grip's whole-point moves, and the
// position kept in the user defaults under the view's name.
#include <gtest/gtest.h>

#include <string>

#include "appKitBitmapImageRep.h"
#include "appKitControls.h"
#include "appKitDrawing.h"
#include "appKitWindow.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "library/kxLibrarySplitView.h"
#include "testSupport.h"

namespace {

class Limits : public NSSplitViewDelegate {
public:
    CGFloat splitViewConstrainMaxCoordinate(NSSplitView *, CGFloat, long) override { return 500; }
    CGFloat splitViewConstrainMinCoordinate(NSSplitView *, CGFloat, long) override { return 200; }
};

const char kKey[] = "KXLibrarySplitView.leftView.width.kxLibrarySplitView";

class KXLibrarySplitViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        split = (new KXLibrarySplitView)->initWithFrame(NSMakeRect(0, 0, 700, 400));
        auto *view = static_cast<KXLibrarySplitView *>(split);
        left = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 400));
        right = (new NSView)->initWithFrame(NSMakeRect(301, 0, 399, 400));
        view->addSubview(left);
        view->addSubview(right);
        view->setLeftView(left);
        view->setDelegate(&limits);
        view->awakeFromNib();
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(kKey);
    }
    void TearDown() override
    {
        left->release();
        right->release();
        view()->release();
    }
    KXLibrarySplitView *view() const { return static_cast<KXLibrarySplitView *>(split); }
    double Stored() const
    {
        auto *n =
            dynamic_cast<NSNumber *>(NSUserDefaults::standardUserDefaults()->objectForKey(kKey));
        return n != nullptr ? n->doubleValue() : -1;
    }

    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    Limits limits;
    NSView *split = nullptr;
    NSView *left = nullptr;
    NSView *right = nullptr;
};

TEST_F(KXLibrarySplitViewTest, TheDividerGoesWhereTheDelegateAllows)
{
    EXPECT_EQ(1, view()->dividerThickness());
    EXPECT_TRUE(view()->shouldUseCustomAutosaveFeature());
    const struct {
        CGFloat asked, got;
    } cases[] = {{350, 350}, {150, 200}, {650, 500}, {200, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(c.got, view()->resizeSplitterToPosition(c.asked));
        EXPECT_EQ(c.got, view()->positionOfDividerAtIndex(0));
        EXPECT_EQ(c.got + 1, right->frame().origin.x);
        EXPECT_EQ(700 - c.got - 1, right->frame().size.width);
    }
}

// A drag past the limit stops there, and the next drag is measured from the point that
// matches the limit; x that rounds to the recorded whole point does not move the divider.
TEST_F(KXLibrarySplitViewTest, TheGripDragsInWholePointsAndBuildsUpNoOffsetAtALimit)
{
    auto *grip = (new KXLibraryResizeWidget)->initWithFrame(NSMakeRect(0, 0, 16, 20));
    static_cast<KXLibraryResizeWidget *>(grip)->setSplitView(view());
    auto *widget = static_cast<KXLibraryResizeWidget *>(grip);
    auto event = [](int type, CGFloat x) {
        return NSEvent::mouseEvent(type, NSMakePoint(x, 10), 0, 0, 1);
    };
    widget->mouseDown(event(NSEventTypeLeftMouseDown, 300.2));
    widget->mouseDragged(event(NSEventTypeLeftMouseDragged, 299.8));
    EXPECT_EQ(300, view()->positionOfDividerAtIndex(0));
    widget->mouseDragged(event(NSEventTypeLeftMouseDragged, 40));
    EXPECT_EQ(200, view()->positionOfDividerAtIndex(0));
    EXPECT_FLOAT_EQ(200.2, widget->lastMouseDown().x);
    widget->mouseDragged(event(NSEventTypeLeftMouseDragged, 260.2));
    EXPECT_EQ(260, view()->positionOfDividerAtIndex(0));
    grip->release();
}

TEST_F(KXLibrarySplitViewTest, ThePositionIsKeptUnderTheViewsName)
{
    // Nothing stored: the layout stays as it was.
    view()->setSplitViewAutosaveName("kxLibrarySplitView");
    EXPECT_EQ(300, view()->positionOfDividerAtIndex(0));
    view()->resizeSplitterToPosition(260);
    EXPECT_EQ(260, Stored());

    // A stored position under the limit comes back raised to it.
    NSUserDefaults::standardUserDefaults()->setObject(NSNumber::numberWithDouble(150), kKey);
    view()->setSplitViewAutosaveName("kxLibrarySplitView");
    EXPECT_EQ(200, view()->positionOfDividerAtIndex(0));
    EXPECT_EQ(200, Stored());
}

// The divider is light grey along the list and dark beside the 20-point status bar at the
// bottom; the panes keep their own colours.
TEST_F(KXLibrarySplitViewTest, TheDividerIsLightAlongTheListAndDarkBesideTheStatusBar)
{
    auto *bar = (new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 20));
    view()->setStatusBarView(bar);
    NSBitmapImageRep *bitmap =
        NSBitmapImageRep::imageRepWithPixels(700, 400, std::vector<unsigned char>(700 * 400 * 4));
    NSGraphicsContext::setCurrentContext(
        NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
    view()->drawRect(view()->bounds());
    NSGraphicsContext::setCurrentContext(nullptr);
    auto grey = [bitmap](int x, int y) {
        const unsigned char *p =
            bitmap->bitmapBytes() + (bitmap->pixelsHigh() - 1 - y) * bitmap->bytesPerRow() + x * 4;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    EXPECT_EQ("166,166,166", grey(300, 200));
    EXPECT_EQ("166,166,166", grey(300, 21));
    EXPECT_NE(grey(300, 200), grey(300, 10));
    EXPECT_EQ("0,0,0", grey(299, 200));
    EXPECT_EQ("0,0,0", grey(301, 10));
    bar->release();
}

// A click on the information view's background ends the editing of a name field there,
// keeping what was typed.
TEST(KXLibraryInfoViewBackgroundTest, AClickBesideAFieldCommitsItsEditing)
{
    NSAutoreleasePool pool;
    NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
    auto *background = (new KXLibraryInfoViewBackground)->initWithFrame(NSMakeRect(0, 0, 300, 200));
    auto *field =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(10, 10, 100, 20)));
    field->setEditable(true);
    background->addSubview(field);
    window->contentView()->addSubview(background);
    field->selectText(nullptr);
    field->insertText("vm2");
    ASSERT_NE(nullptr, field->currentEditor());
    EXPECT_TRUE(static_cast<NSResponder *>(background)->acceptsFirstResponder());
    background->mouseDown(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(200, 150), 0, 0, 1));
    EXPECT_EQ(nullptr, field->currentEditor());
    EXPECT_EQ("vm2", field->stringValue());
    field->release();
    background->release();
    window->close();
}

}  // namespace
