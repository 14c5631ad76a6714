// The small controls and backgrounds: roll-over pictures and tracking in the main window,
// click actions, the bubble, the coloured background and its watermark read back from
// drawn pixels, the status bar's window border, the title colours of the text highlight
// button, cursor rectangles and the mouse-button state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitAttributedString.h"
#include "appKitCursor.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "scriptedUser.h"
#include "vmBubbleView.h"
#include "vmColoredBackgroundView.h"
#include "vmEtchedTextField.h"
#include "vmFileOwner.h"
#include "vmImageAdditions.h"
#include "vmRolloverButton.h"
#include "vmSearchViewMenu.h"
#include "vmSegmentedControl.h"
#include "vmSmallControls.h"

namespace {

// A clear bitmap of the size, current while the canvas lives; pixels read bottom-up.
struct Canvas {
    // The initialiser list only takes the sizes. The pool member, being declared first, already
    // exists when this body runs, so objects autoreleased here go into the canvas's own pool.
    Canvas(int w, int h) : width(w), height(h)
    {
        bitmap = NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, w, h, 0, 0);
        context = NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
        NSGraphicsContext::setCurrentContext(context);
    }
    // Runs before the members are destroyed, so the context stops being current before the pool
    // drains. It resets to null and not to an earlier context: with two canvases alive at once,
    // the end of one would take the context from the other.
    ~Canvas() { NSGraphicsContext::setCurrentContext(nullptr); }
    // Red, green, blue (premultiplied) and alpha at a bottom-up pixel.
    std::vector<int> at(int x, int y)
    {
        // Pending drawing has to reach the bitmap's memory before its bytes are read directly.
        context->flushGraphics();
        // Rows are stored from the top down, so y is turned over: in a bitmap 70 high, y 0 reads
        // row 69. The row length comes from the bitmap, not from width * 4, because rows may be
        // padded.
        const unsigned char *p =
            bitmap->bitmapBytes() + (height - 1 - y) * bitmap->bytesPerRow() + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Must stay the first member: it is then built before the constructor body allocates and
    // destroyed after the destructor body has run.
    NSAutoreleasePool pool;
    int width, height;
    NSBitmapImageRep *bitmap = nullptr;
    NSGraphicsContext *context = nullptr;
};

// An opaque image of one colour, autoreleased.
NSImage *Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgba;
    // Alpha is 255 throughout, so the straight and the premultiplied colour values are the same.
    for (int i = 0; i < w * h; i++) {
        rgba.insert(rgba.end(), {r, g, b, 255});
    }
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(w, h, rgba);
    auto *image = (new NSImage)->initWithSize(NSMakeSize(w, h));
    image->addRepresentation(rep);
    // The caller needs a live pool and must retain the image to keep it beyond that pool.
    return static_cast<NSImage *>(image->autorelease());
}

// Records the actions it receives.
class Recorder : public NSObject {
public:
    // Maps each selector to a lambda that calls Note with a short tag, so a test compares tags
    // instead of selectors. "v@:@" is the runtime encoding of a void method taking one object, the
    // sender. The table is built once, on first use.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMSmallControlsRecorder", &NSObject::Class(),
            {{"onClick:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "click"); }},
             {"onDouble:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "double"); }},
             {"onRight:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "right"); }},
             {"onMouseEnteredButton:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "entered"); }},
             {"onMouseExitedButton:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, inv, "exited"); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Runs parallel to senders: entry i of both belongs to the same call.
    std::vector<std::string> calls;
    std::vector<id> senders;

private:
    // Common end of the five actions. Argument 0 is the sender, since self and the selector are
    // not counted. The sender is stored without a retain, so compare it only while it lives.
    static NSArgument Note(id self, NSInvocation &inv, const char *what)
    {
        auto *r = static_cast<Recorder *>(self);
        r->calls.push_back(what);
        r->senders.push_back(inv.arguments().at(0).object);
        return NSArgument();
    }
};

// The content area is 200 by 100 points, which the pointing-hand test relies on for its clipping.
// The tests finish with close() and no release, as AppKit windows made this way are released when
// closed by default.
NSWindow *TitledWindow()
{
    return (new NSWindow)
        ->initWithContentRect(NSMakeRect(0, 0, 200, 100),
                              NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                              NSBackingStoreBuffered, true);
}

// Each case names just the pictures it lists, sets the cell's three states and compares the name
// of the picture chosen. The names are given up again after each case, so no case finds the
// pictures of another.
TEST(VMRolloverButtonCell, ThePictureOfTheLookFallsBackByName)
{
    NSAutoreleasePool pool;
    NSImage *base = Solid(1, 1, 0, 0, 0);
    // setName fails when the name is already taken, so the assertion also catches a picture left
    // over under this name.
    ASSERT_TRUE(base->setName("vmtest-play"));
    // The first three rows walk down one state, selected and pressed: the combined picture wins,
    // then the pressed one, then the base. The sixth row puts pressed before roll-over, and the
    // last has a pressed picture that an idle button must not use.
    struct Case {
        std::vector<const char *> named;  // the pictures there are besides the base
        bool selected, pressed, over;
        const char *shown;  // "" for the base
    } cases[] = {
        {{"-selected-pressed", "-pressed"}, true, true, false, "-selected-pressed"},
        {{"-pressed"}, true, true, false, "-pressed"},
        {{}, true, true, false, ""},
        {{"-rollover", "-selected-rollover"}, false, false, true, "-rollover"},
        {{"-selected"}, true, false, false, "-selected"},
        {{"-pressed"}, false, true, true, "-pressed"},
        {{"-pressed"}, false, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<NSImage *> looks;
        for (const char *suffix : c.named) {
            // Solid returns an autoreleased image; this retain is balanced by the release at the
            // end of the case.
            looks.push_back(static_cast<NSImage *>(Solid(1, 1, 0, 0, 0)->retain()));
            ASSERT_TRUE(looks.back()->setName(std::string("vmtest-play") + suffix));
        }
        auto *cell =
            static_cast<VMRolloverButtonCell *>((new VMRolloverButtonCell)->initImageCell(base));
        cell->setIsSelected(c.selected);
        cell->setHighlighted(c.pressed);
        cell->setHasMouseOver(c.over);
        EXPECT_EQ("vmtest-play" + std::string(c.shown), cell->currentImage()->name());
        cell->release();
        for (NSImage *look : looks) {
            // Four of the cases use "-pressed", and the name must be free again or the setName
            // assertion of the next one fails.
            look->setName("");
            look->release();
        }
    }
    // An image without a name is shown as it is.
    auto *cell = static_cast<VMRolloverButtonCell *>(
        (new VMRolloverButtonCell)->initImageCell(Solid(1, 1, 0, 0, 0)));
    // Pressed would ask for another picture, but without a name there is nothing to add a suffix
    // to, so the cell's own image has to come back.
    cell->setHighlighted(true);
    EXPECT_EQ(cell->image(), cell->currentImage());
    cell->release();
    base->setName("");
}

// Moves the main status between two windows while the mouse stays put, then again with the mouse
// elsewhere. The cell's state and the actions sent to the target are both checked.
TEST(VMRolloverButton, TheMouseIsOverOnlyInTheMainWindow)
{
    NSAutoreleasePool pool;
    NSWindow *window = TitledWindow();
    NSWindow *other = TitledWindow();
    auto *button = static_cast<VMRolloverButton *>(
        (new VMRolloverButton)->initWithFrame(NSMakeRect(10, 10, 40, 20)));
    // Lives on the stack, so it has to outlast the button that points to it; the button is
    // released before the function ends.
    Recorder target;
    button->setTarget(&target);
    // Called by hand because no interface file loads the button here.
    button->awakeFromNib();
    ASSERT_NE(nullptr, button->rolloverCell());
    other->makeMainWindow();
    // Inside the button's frame, which spans x 10 to 50 and y 10 to 30. With the other window
    // main, only the main status keeps the roll-over off.
    window->setMouseLocation(NSMakePoint(20, 15));
    window->contentView()->addSubview(button);
    // The tracking rectangle is there as soon as the button is in a window, main or not.
    EXPECT_NE(0, button->trackingRectTag());
    EXPECT_FALSE(button->rolloverCell()->hasMouseOver());

    // The mouse has not moved, so the button must look up its position when the window becomes
    // main. This produces the "entered" action.
    window->makeMainWindow();
    EXPECT_TRUE(button->rolloverCell()->hasMouseOver());
    // Another window becoming main takes the roll-over away.
    other->makeMainWindow();
    EXPECT_FALSE(button->rolloverCell()->hasMouseOver());
    // Main again, but the mouse elsewhere.
    window->setMouseLocation(NSMakePoint(150, 80));
    window->makeMainWindow();
    EXPECT_FALSE(button->rolloverCell()->hasMouseOver());
    // Exactly one pair: gaining main with the mouse at 20, 15 sends "entered", losing it sends
    // "exited". Gaining it again with the mouse at 150, 80 adds nothing.
    EXPECT_EQ((std::vector<std::string>{"entered", "exited"}), target.calls);
    EXPECT_EQ(button, target.senders.at(0));
    // Disabled, entering changes nothing.
    button->setEnabled(false);
    button->mouseEntered(nullptr);
    EXPECT_FALSE(button->rolloverCell()->hasMouseOver());
    EXPECT_FALSE(button->acceptsFirstResponder());

    // Leaving the view tree must also give up the tracking rectangle, which shows as tag 0.
    button->removeFromSuperview();
    EXPECT_EQ(0, button->trackingRectTag());
    button->release();
    window->close();
    other->close();
}

// Two clicks choose the double action. One click and three clicks both choose the plain action,
// and the right button has an action of its own.
TEST(VMClickActionImageView, ClickCountsChooseTheAction)
{
    NSAutoreleasePool pool;
    Recorder target;
    auto *view = static_cast<VMClickActionImageView *>(
        (new VMClickActionImageView)->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    view->setTarget(&target);
    // Hands the view a left press with the given click count directly; no window takes part, hence
    // window number 0.
    auto click = [&](int count) {
        view->mouseDown(
            NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(1, 1), 0, 0, count));
    };
    // Without actions nothing happens.
    click(1);
    // With no right action set, even a null event must pass without effect.
    view->rightMouseDown(nullptr);
    EXPECT_TRUE(target.calls.empty());

    // The target was set earlier; an action needs both the target and its selector.
    view->setAction(sel_registerName("onClick:"));
    view->setDoubleAction(sel_registerName("onDouble:"));
    view->setRightAction(sel_registerName("onRight:"));
    click(1);
    click(2);
    // A third click in a row is not a second double click: it gives the last "click" in the
    // expected list.
    click(3);
    view->rightMouseDown(
        NSEvent::mouseEvent(NSEventTypeRightMouseDown, NSMakePoint(1, 1), 0, 0, 1));
    EXPECT_EQ((std::vector<std::string>{"click", "double", "click", "right"}), target.calls);
    // The sender is the view itself, not the event or the cell.
    for (id sender : target.senders) {
        EXPECT_EQ(view, sender);
    }
    view->release();
}

// The bubble sizes itself from the inner view plus the margin on each side: 100 + 2 * 10 by 50 + 2
// * 10 gives 120 by 70, the size of the canvas.
TEST(VMBubbleView, ARoundedDarkBubbleAroundTheInnerView)
{
    Canvas canvas(120, 70);
    // The origin 3, 4 is there to be replaced: the bubble moves the inner view to the margin, 10,
    // 10.
    auto *inner = (new NSView)->initWithFrame(NSMakeRect(3, 4, 100, 50));
    auto *bubble = (new VMBubbleView)->initWithInnerView(inner, 10);
    EXPECT_EQ(NSMakeRect(0, 0, 120, 70), bubble->frame());
    EXPECT_EQ(NSMakePoint(10, 10), inner->frame().origin);
    bubble->drawRect(bubble->bounds());
    // 0.05 * 255 is 12.75, so 13 with a tolerance of one for rounding. The alpha of 255 shows that
    // the fill is opaque.
    std::vector<int> middle = canvas.at(60, 35);  // white 0.05
    EXPECT_NEAR(13, middle[0], 1);
    EXPECT_EQ(255, middle[3]);
    EXPECT_EQ(0, canvas.at(0, 0)[3]);     // outside the corner arc
    EXPECT_EQ(255, canvas.at(60, 1)[3]);  // the straight edge
    // A stroke colour draws the outline as well; nil fill leaves the middle clear.
    bubble->setFillColor(nullptr);
    bubble->setStrokeColor(NSColor::colorWithCalibratedRed(1, 0, 0, 1));
    bubble->setLineWidth(2);
    // The first bitmap still holds the filled bubble, so the outline needs a clear one. The canvas
    // is pointed at the new pair below so that at() reads it; the size is the same, so the stored
    // height stays right.
    NSGraphicsContext *fresh = NSGraphicsContext::graphicsContextWithBitmapImageRep(
        NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 120, 70, 0, 0));
    NSGraphicsContext::setCurrentContext(fresh);
    canvas.bitmap = fresh->bitmap();
    canvas.context = fresh;
    bubble->drawRect(bubble->bounds());
    EXPECT_EQ(0, canvas.at(60, 35)[3]);
    // Halfway along the bottom edge the line covers the lowest row completely, so the red is not
    // blended.
    EXPECT_EQ(255, canvas.at(60, 0)[0]);
    // Gives up the test's own reference.
    inner->release();
    bubble->release();
}

// Three parts, each with a fresh canvas: the default white fill, the watermark alone at two
// offsets, and the border.
TEST(VMColoredBackgroundView, WhiteAtFirstAndAWatermarkAtItsAlpha)
{
    {
        // The braces matter: this canvas has to end before the next one starts, because its
        // destructor sets the current context to null.
        Canvas canvas(40, 30);
        auto *view = new VMColoredBackgroundView;
        view->initWithFrame(NSMakeRect(0, 0, 40, 30));
        // The view does not claim to be opaque, although its default fill covers the bounds with
        // solid white.
        EXPECT_FALSE(view->isOpaque());
        view->drawRect(view->bounds());
        EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), canvas.at(20, 15));
        view->release();
    }
    // The watermark is 10 by 10. At offset 0 it covers pixel 2, 2 and not 15, 15. At offset 6 it
    // covers 8, 8, while 3, 3, which lay inside it before, is clear.
    struct Case {
        CGFloat offset;
        int inX, inY, outX, outY;  // a pixel inside the watermark, one beside it
    } cases[] = {{0, 2, 2, 15, 15}, {6, 8, 8, 3, 3}};
    for (const Case &c : cases) {
        Canvas canvas(40, 30);
        auto *view = new VMColoredBackgroundView;
        view->initWithFrame(NSMakeRect(0, 0, 40, 30));
        // Without a background only the watermark reaches the bitmap, so its alpha can be read
        // directly and the pixel beside it must stay at 0.
        view->setBackgroundColor(nullptr);
        view->setWatermark(Solid(10, 10, 255, 0, 0));
        view->setWatermarkImageOffset(c.offset);
        view->drawRect(view->bounds());
        std::vector<int> in = canvas.at(c.inX, c.inY);
        // The test sets no alpha, so the 20 % is the view's default. Red is premultiplied and
        // therefore also 51, not 255.
        EXPECT_NEAR(51, in[3], 1) << c.offset;  // 20 % of 255
        EXPECT_NEAR(51, in[0], 1) << c.offset;
        EXPECT_EQ(0, in[1]) << c.offset;
        EXPECT_EQ(0, canvas.at(c.outX, c.outY)[3]) << c.offset;
        view->release();
    }
    // Bordered: a black line inside the bounds.
    Canvas canvas(40, 30);
    auto *view = new VMColoredBackgroundView;
    view->initWithFrame(NSMakeRect(0, 0, 40, 30));
    // The background colour is left alone, so the middle stays white while the outermost column
    // turns black.
    view->setBordered(true);
    view->drawRect(view->bounds());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), canvas.at(0, 15));
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), canvas.at(20, 15));
    view->release();
}

// The bar takes over the window's bottom border when it is added, and then follows its own
// visibility and height.
TEST(VMStatusBar, TheWindowsBottomBorderFollowsTheBar)
{
    NSAutoreleasePool pool;
    NSWindow *window = TitledWindow();
    auto *bar =
        static_cast<VMStatusBar *>((new VMStatusBar)->initWithFrame(NSMakeRect(0, 0, 200, 22)));
    // Before the bar arrives the window works out the border thickness itself; adding the bar must
    // switch that off, or the window could overrule the value set.
    EXPECT_TRUE(window->autorecalculatesContentBorderThicknessForEdge(NSMinYEdge));
    window->contentView()->addSubview(bar);
    EXPECT_FALSE(window->autorecalculatesContentBorderThicknessForEdge(NSMinYEdge));
    EXPECT_EQ(22, window->contentBorderThicknessForEdge(NSMinYEdge));
    // A hidden bar takes no room, so the border goes to 0 instead of keeping 22.
    bar->setHidden(true);
    EXPECT_EQ(0, window->contentBorderThicknessForEdge(NSMinYEdge));
    // Resized while hidden on purpose: showing the bar again must use its present height, 30, and
    // not the 22 it had when it was hidden.
    bar->setFrameSize(NSMakeSize(200, 30));
    bar->setHidden(false);
    EXPECT_EQ(30, window->contentBorderThicknessForEdge(NSMinYEdge));
    bar->release();
    window->close();
}

// Draws the title alone through the cell and reads one pixel of it. Disabled outranks the other
// states: the first row is also pressed and under the mouse, yet is drawn in light grey.
TEST(VMTextHighlightButton, TheTitleColourFollowsTheLook)
{
    struct Case {
        bool enabled, pressed, over;
        // 170 is two thirds of 255 and 85 is one third; pressed or under the mouse gives black.
        int grey;  // the title's red, green and blue
    } cases[] = {
        {false, true, true, 170},
        {true, true, false, 0},
        {true, false, true, 0},
        {true, false, false, 85},
    };
    for (const Case &c : cases) {
        Canvas canvas(60, 20);
        auto *button = new VMTextHighlightButton;
        button->initWithFrame(NSMakeRect(0, 0, 60, 20));
        button->setTitle("Go");
        button->setEnabled(c.enabled);
        // Checks that the button made a cell of its own class; the assertion ends the test before
        // a null cell is used.
        auto *cell = dynamic_cast<VMTextHighlightButtonCell *>(button->cell());
        ASSERT_NE(nullptr, cell);
        cell->setHighlighted(c.pressed);
        cell->setHasMouseOver(c.over);
        // Only the origin moves: (20 - 17) * 0.5 is 1.5, std::round makes it 2, and the extra
        // point gives y 3. The size stays 60 by 20, so the returned rectangle reaches past the
        // bounds.
        NSRect drawn = cell->drawTitle(cell->attributedTitle(), button->bounds(), button);
        // Centred (the line is 17 high for the 13-point font), one point lower.
        EXPECT_EQ(NSMakeRect(0, std::round((20 - 17) * 0.5) + 1, 60, 20), drawn);
        // The pixel lies fully inside the drawn text, so the colour comes back unblended and can
        // be compared exactly.
        std::vector<int> px = canvas.at(1, 10);
        EXPECT_EQ((std::vector<int>{c.grey, c.grey, c.grey, 255}), px)
            << c.enabled << c.pressed << c.over;
        button->release();
    }
}

TEST(VMHandCursorButton, APointingHandOverTheVisiblePart)
{
    NSAutoreleasePool pool;
    NSWindow *window = TitledWindow();
    // Starts at x 180 and is 40 wide, so it ends at 220, 20 points beyond the content view.
    auto *hand = (new VMHandCursorButton)->initWithFrame(NSMakeRect(180, 10, 40, 20));
    auto *text = (new VMTextHighlightButton)->initWithFrame(NSMakeRect(10, 10, 40, 20));
    window->contentView()->addSubview(hand);
    window->contentView()->addSubview(text);
    for (NSView *view : {static_cast<NSView *>(hand), static_cast<NSView *>(text)}) {
        // Rebuilds the view's cursor rectangles now, so they can be read at once without waiting
        // for the event loop.
        window->invalidateCursorRectsForView(view);
        ASSERT_EQ(1u, view->cursorRects().size());
        EXPECT_EQ(NSCursor::pointingHandCursor(), view->cursorRects()[0].cursor);
    }
    // Only the 20 points inside the 200-wide content view.
    EXPECT_EQ(NSMakeRect(0, 0, 20, 20), hand->cursorRects()[0].rect);
    // The rectangle is in the view's own coordinates: its origin is 0, 0 although the frame starts
    // at 10, 10.
    EXPECT_EQ(NSMakeRect(0, 0, 40, 20), text->cursorRects()[0].rect);
    // A hidden button must lose its rectangle, or the hand would show over an empty place.
    hand->setHidden(true);
    window->invalidateCursorRectsForView(hand);
    EXPECT_TRUE(hand->cursorRects().empty());
    hand->release();
    text->release();
    window->close();
}

// The steps build on each other: each row gives the state after its event and the ones before it.
// After three presses the right button is let go first, which must leave the left and middle ones
// down.
TEST(VMMouseButtonsState, TheButtonsTheUserHoldsDown)
{
    NSAutoreleasePool pool;
    ScriptedUser user;
    NSWindow *window = TitledWindow();
    struct Step {
        int type;
        bool left, right, middle;
    } steps[] = {
        {NSEventTypeRightMouseDown, false, true, false},
        {NSEventTypeLeftMouseDown, true, true, false},
        {NSEventTypeOtherMouseDown, true, true, true},
        {NSEventTypeRightMouseUp, true, false, true},
        {NSEventTypeLeftMouseUp, false, false, true},
        {NSEventTypeOtherMouseUp, false, false, false},
    };
    for (const Step &s : steps) {
        // The event goes through the scripted user, so the state read below comes from the event
        // and not from a value set by the test.
        user.sendEvent(
            NSEvent::mouseEvent(s.type, NSMakePoint(5, 5), 0, window->windowNumber(), 1));
        // Each variable starts as the opposite of what is expected, so an output that is never
        // written fails the check.
        bool left = !s.left, right = !s.right, middle = !s.middle, fourth = true, fifth = true;
        VMMouseButtonsState(&left, &right, &middle, &fourth, &fifth);
        EXPECT_EQ(s.left, left) << s.type;
        EXPECT_EQ(s.right, right) << s.type;
        EXPECT_EQ(s.middle, middle) << s.type;
        EXPECT_FALSE(fourth);
        EXPECT_FALSE(fifth);
    }
    // The outputs are optional; even with all five null the call must simply return.
    VMMouseButtonsState(nullptr, nullptr, nullptr, nullptr, nullptr);
    window->close();
}

}  // namespace

namespace {

// An owner whose interface file binds through an object controller.
class Owner : public VMFileOwner {
public:
    ~Owner() override { destroyed = true; }
    // Static, so it can still be read after the owner itself is gone.
    static inline bool destroyed = false;
};

// Follows the references through loading and closing. The owner holds the top-level objects and
// the proxy holds the owner, a cycle that closeNib has to break before the last release can
// destroy the owner.
TEST(VMFileOwner, TheTopLevelObjectsLiveUntilTheFileIsClosed)
{
    NSAutoreleasePool pool;
    // Static, so the lambda, which captures nothing, can still assign to it.
    static NSView *made = nullptr;
    // Plays the part of an interface file. Both objects are returned with the reference they were
    // created with, which passes to the owner; closeNib gives it up.
    NSNibRegisterBuilder("vmFileOwnerTest", [](id owner) {
        auto *proxy = new NSObjectController;
        proxy->setContent(owner);
        static_cast<VMFileOwner *>(owner)->setControllerProxy(proxy);
        made = (new NSView)->initWithFrame(NSMakeRect(0, 0, 1, 1));
        return std::vector<id>{proxy, made};
    });
    auto *owner = new Owner;
    // A name nobody registered makes loading fail with false, and the same owner can still load
    // another one afterwards.
    EXPECT_FALSE(owner->loadNibNamed("noSuchInterface"));
    ASSERT_TRUE(owner->loadNibNamed("vmFileOwnerTest"));
    ASSERT_EQ(2u, owner->topLevelNibObjects().size());
    NSObjectController *proxy = owner->controllerProxy();
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(owner, proxy->content());
    // The proxy's content holds the owner until the file is closed.
    EXPECT_EQ(2, owner->retainCount());
    // Extra references, so both objects can still be inspected after closeNib has dropped the
    // file's own.
    made->retain();
    proxy->retain();
    owner->closeNib();
    EXPECT_EQ(nullptr, proxy->content());
    EXPECT_EQ(1, owner->retainCount());
    // Only the test's reference is left, so the file's one was released exactly once.
    EXPECT_EQ(1, made->retainCount());
    EXPECT_TRUE(owner->topLevelNibObjects().empty());
    made->release();
    proxy->release();
    // Drops the last reference. Had the proxy kept its content, the count would stop at 1 and the
    // destructor would not run.
    owner->release();
    EXPECT_TRUE(Owner::destroyed);
}

}  // namespace

namespace {

// A cell of the older interface: only the segmented-cell-style operations.
class OlderSegmentedCell : public NSCell {
public:
    // Offers just a getter and a setter, whose selectors differ from NSSegmentedCell's
    // segmentStyle. "q" in the encodings is a 64-bit integer, which is narrowed to int when
    // stored.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMTestOlderSegmentedCell", &NSCell::Class(),
            {{"segmentedCellStyle", "q@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Integer(static_cast<OlderSegmentedCell *>(self)->style);
              }},
             {"setSegmentedCellStyle:", "v@:q", [](id self, NSInvocation &inv) {
                  static_cast<OlderSegmentedCell *>(self)->style =
                      (int)inv.arguments().at(0).integer;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Public, so the test can see what the control sent without going through the control's own
    // getter.
    int style = 0;
};

// Swaps three kinds of cell into one control. The control must find out which selectors the
// present cell answers, for setting as well as for reading.
TEST(VMSegmentedControl, TheStyleReachesEitherInterface)
{
    NSAutoreleasePool pool;
    auto *control = static_cast<VMSegmentedControl *>(
        (new VMSegmentedControl)->initWithFrame(NSMakeRect(0, 0, 80, 20)));
    // The control still has its default cell here, an NSSegmentedCell, which takes the style
    // directly.
    control->setSegmentStyle(NSSegmentStyleCapsule);
    EXPECT_EQ(NSSegmentStyleCapsule, control->segmentStyle());
    EXPECT_EQ(NSSegmentStyleCapsule,
              static_cast<NSSegmentedCell *>(control->cell())->segmentStyle());
    auto *older = new OlderSegmentedCell;
    older->initTextCell("");
    control->setCell(older);
    control->setSegmentStyle(NSSegmentStyleSmallSquare);
    EXPECT_EQ(NSSegmentStyleSmallSquare, older->style);
    EXPECT_EQ(NSSegmentStyleSmallSquare, control->segmentStyle());
    // A cell with neither: nothing set, 0 read.
    auto *plain = (new NSCell)->initTextCell("");
    // The plain cell replaces the older one; the style set earlier must not show through, so the
    // control keeps no copy of it.
    control->setCell(plain);
    control->setSegmentStyle(NSSegmentStyleRounded);
    EXPECT_EQ(0, control->segmentStyle());
    older->release();
    plain->release();
    control->release();
}

}  // namespace

namespace {

// The field watches the main status of its window and enables or disables itself and its cell to
// match.
TEST(VMEtchedTextField, AnEtchedCellThatDimsOutsideTheMainWindow)
{
    NSAutoreleasePool pool;
    NSWindow *window = TitledWindow();
    NSWindow *other = TitledWindow();
    auto *field = (new VMEtchedTextField)->initWithFrame(NSMakeRect(0, 0, 60, 20));
    // Set on the field but checked on the cell below, since it is the cell that draws the text.
    field->setStringValue("Hi");
    auto *cell = dynamic_cast<VMEtchedTextFieldCell *>(field->cell());
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(NSBackgroundStyleRaised, cell->backgroundStyle());
    EXPECT_EQ("Hi", cell->title());
    // The window is made main only after the field is inside it, so the field sees the change
    // happen.
    window->contentView()->addSubview(field);
    window->makeMainWindow();
    EXPECT_TRUE(field->isEnabled());
    other->makeMainWindow();
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(cell->isEnabled());
    // Disabled, the text is drawn in the disabled colour; the cell's own colour stays.
    {
        Canvas canvas(60, 20);
        cell->drawWithFrame(field->bounds(), field);
        // 0.25 * 255 is 63.75, read as 64. The pixel near the top of the field lies in the drawn
        // text.
        std::vector<int> px = canvas.at(1, 18);
        EXPECT_EQ(64, px[3]);  // the disabled colour's alpha, 0.25
        // The dimmed colour is used for drawing only; were it stored in the cell, the text would
        // stay dim after the window became main again.
        EXPECT_EQ(NSColor::controlTextColor(), cell->textColor());
    }
    window->makeMainWindow();
    EXPECT_TRUE(field->isEnabled());
    field->removeFromSuperview();
    other->makeMainWindow();
    window->makeMainWindow();
    EXPECT_TRUE(field->isEnabled());  // no longer observed
    field->release();
    window->close();
    other->close();
}

TEST(VMTigerEtchedTextFieldCell, TheEtchLiesAPointBelowTheText)
{
    Canvas canvas(40, 30);
    auto *cell = static_cast<VMTigerEtchedTextFieldCell *>(
        (new VMTigerEtchedTextFieldCell)->initTextCell("I"));
    cell->setTextColor(NSColor::colorWithCalibratedRed(1, 0, 0, 1));
    // No view is given; the cell draws into the context the canvas made current.
    cell->drawWithFrame(NSMakeRect(0, 0, 40, 30), nullptr);
    // One 17-point line centred in 30: the text from y 7 (rounded 6.5) to 24, the etch
    // from 6 to 23; only the etch's bottom row shows below the text.
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), canvas.at(2, 10));
    // Here the etch is alone, and its alpha of 179 is about 70 % of 255. At y 10 the opaque red
    // text lies over it, so nothing of it shows.
    std::vector<int> etch = canvas.at(2, 6);
    EXPECT_EQ(179, etch[3]);
    EXPECT_EQ(0, canvas.at(2, 5)[3]);
    cell->release();
}

}  // namespace

namespace {

// The view is put into a window as an opening menu would do, and has to pass the keyboard to its
// search field by itself.
TEST(VMMenuItemTextView, TheSearchFieldTakesTheKeyboardInTheMenu)
{
    NSAutoreleasePool pool;
    NSWindow *menuWindow = TitledWindow();
    auto *view = static_cast<VMMenuItemTextView *>(
        (new VMMenuItemTextView)->initWithFrame(NSMakeRect(0, 0, 120, 22)));
    auto *field = static_cast<NSSearchField *>(
        (new NSSearchField)->initWithFrame(NSMakeRect(10, 2, 100, 18)));
    view->addSubview(field);
    view->setSearchField(field);
    // The superview keeps the field alive, so the pointer stays valid for the comparison below.
    field->release();
    auto *item = (new NSMenuItem)->initWithTitle("", nullptr, "");
    item->setView(view);
    EXPECT_EQ(view, item->view());
    // This step alone moves the focus: the test never calls makeFirstResponder.
    menuWindow->contentView()->addSubview(view);
    EXPECT_EQ(field, menuWindow->firstResponder());
    {
        Canvas canvas(120, 22);
        // The view fills its background; two opposite corners are checked, so the fill has to
        // reach the full 120 by 22.
        view->drawRect(view->bounds());
        EXPECT_EQ(255, canvas.at(0, 0)[3]);
        EXPECT_EQ(255, canvas.at(119, 21)[3]);
    }
    item->release();
    view->release();
    menuWindow->close();
}

}  // namespace

// The frame line is drawn in both cases, whether the inside is filled or not.
TEST(VMBox, FillsAndFramesItsBorderOrDrawsPlain)
{
    struct Case {
        bool clearFill;
        // 0.8 * 255 is 204, and white premultiplied by that alpha gives 204 in all four channels.
        std::vector<int> inside;  // a pixel within the frame line
    } cases[] = {
        {false, {204, 204, 204, 204}},  // white at 0.8, premultiplied
        {true, {0, 0, 0, 0}},
    };
    const std::vector<int> shadow = {128, 128, 128, 255};
    for (const Case &c : cases) {
        Canvas canvas(30, 20);
        auto *box = new VMBox;
        // This initWithCoder takes the frame rectangle itself; the fill colour checked next is the
        // default it leaves.
        box->initWithCoder(NSMakeRect(0, 0, 30, 20));
        ASSERT_NE(nullptr, box->fillColor());
        EXPECT_NEAR(0.8, box->fillColor()->alphaComponent(), 1e-9);
        if (c.clearFill) {
            // A null fill means no fill at all, so the inside keeps the clear pixels of the
            // canvas.
            box->setFillColor(nullptr);
        }
        box->drawRect(box->bounds());
        EXPECT_EQ(c.inside, canvas.at(15, 10)) << c.clearFill;
        // One pixel on the left edge and one in the top row, y 19 of 20. Both are opaque mid grey,
        // unaffected by the fill.
        EXPECT_EQ(shadow, canvas.at(0, 10)) << c.clearFill;
        EXPECT_EQ(shadow, canvas.at(15, 19)) << c.clearFill;
        box->release();
    }
}

// The margin is settled when tracking begins: a single item with its own view gets none, and a
// second item brings the standard one back.
TEST(VMSearchViewMenu, OneCustomItemWithoutBottomMarginTwoWithIt)
{
    NSAutoreleasePool pool;
    auto *menu = (new VMSearchViewMenu)->init();
    auto *field = new VMMenuItemTextView;
    field->initWithFrame(NSMakeRect(0, 0, 200, 22));
    auto *item = (new NSMenuItem)->initWithTitle("", nullptr, "");
    item->setView(field);
    menu->addItem(item);
    // Nothing has been measured yet; the standard bottom is filled in by the first tracking.
    EXPECT_EQ(0, menu->standardBottom());

    menu->beginTracking();
    // The menu remembers the standard value even while it uses 0, which lets it return to that
    // value once there are more items.
    EXPECT_EQ(kHIMenuFrameStandardBottom, menu->standardBottom());
    EXPECT_EQ(0, menu->contentBottomMargin());
    menu->endTracking();

    // The menu holds the item; the test's own reference goes with the pool.
    menu->addItem(static_cast<NSMenuItem *>(
        (new NSMenuItem)->initWithTitle("Recent", nullptr, "")->autorelease()));
    menu->beginTracking();
    EXPECT_EQ(kHIMenuFrameStandardBottom, menu->contentBottomMargin());
    menu->endTracking();

    // Events without a view as direct object reach the standard handler (bottom 0).
    HIViewRef content = nullptr;
    ASSERT_EQ(noErr, HIMenuGetContentView(menu->carbonMenu(), kThemeMenuTypePullDown, &content));
    // One kind that asks for the metrics, one about the window and an arbitrary number. Only the
    // first is answered; the other two must come back as not handled.
    for (uint32 kind : std::initializer_list<uint32>{kEventControlGetFrameMetrics,
                                                     kEventControlOwningWindowChanged, 9999}) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &event);
        const OSStatus status = SendEventToEventTarget(event, GetControlEventTarget(content));
        // Starts at -1 so that an event carrying no metrics can be told apart from one whose
        // bottom is 0.
        HIViewFrameMetrics metrics = {-1, -1, -1, -1};
        GetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics, nullptr,
                          sizeof metrics, nullptr, &metrics);
        EXPECT_EQ(kind == kEventControlGetFrameMetrics ? 0 : -1, metrics.bottom) << kind;
        EXPECT_EQ(kind == kEventControlGetFrameMetrics ? noErr : eventNotHandledErr, status);
        // CreateEvent hands over a reference, so each round gives back its own event.
        ReleaseEvent(event);
    }

    // A plain menu keeps the standard margin with one item.
    auto *plain = (new NSMenu)->initWithTitle("");
    plain->addItem(static_cast<NSMenuItem *>(
        (new NSMenuItem)->initWithTitle("One", nullptr, "")->autorelease()));
    plain->beginTracking();
    EXPECT_EQ(kHIMenuFrameStandardBottom, plain->contentBottomMargin());
    plain->endTracking();

    item->release();
    field->release();
    plain->release();
    menu->release();
}

// The delegate's text for a field of 1 to 100 snapshots.
class LimitWording : public NSObject {
public:
    // "@@:@@" encodes a method that returns an object and takes two: the formatter and the refused
    // text. Both are recorded before the fixed wording is returned.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMNumberFormatterTestWording", &NSObject::Class(),
            {{"numberFormatter:ErrorMessageForString:", "@@:@@", [](id self, NSInvocation &inv) {
                  auto *wording = static_cast<LimitWording *>(self);
                  wording->formatters.push_back(inv.arguments().at(0).object);
                  wording->texts.push_back(
                      static_cast<NSString *>(inv.arguments().at(1).object)->UTF8String());
                  return NSArgument::Object(
                      NSString::stringWithUTF8String("Please enter a number between 1 and 100."));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Entry i here and in texts come from the same question; the formatters are not retained.
    std::vector<id> formatters;
    std::vector<std::string> texts;
};

// Runs the same inputs without and then with a delegate. Whether a text is accepted must not
// depend on the delegate, only the error wording does.
TEST(VMNumberFormatter, TheDelegateWordsEveryRefusal)
{
    NSAutoreleasePool pool;
    // Adopt takes over the reference from new, so no release is written out at the end.
    auto formatter = NSHolder<VMNumberFormatter>::Adopt(new VMNumberFormatter);
    formatter->setFormat("##0");
    formatter->setMinimum(NSNumber::numberWithInt(1));
    formatter->setMaximum(NSNumber::numberWithInt(100));
    formatter->setAllowsFloats(false);
    formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
    auto wording = NSHolder<LimitWording>::Adopt(new LimitWording);
    // With the range 1 to 100, 0 and 101 fall just outside it. 2.5 lies within it and is refused
    // only because floats are not allowed.
    const struct {
        const char *text;
        bool read;
        const char *error;  // without a delegate
    } cases[] = {
        {"42", true, nullptr},
        {"0", false, "The value is too small."},
        {"101", false, "The value is too large."},
        {"2.5", false, "The value must be a whole number."},
        {"ten", false, "The value is not a valid number."},
    };
    for (bool withDelegate : {false, true}) {
        formatter->setDelegate(withDelegate ? wording.get() : nullptr);
        for (const auto &c : cases) {
            // Reset for each text, so a refusal has to leave the value null and cannot pass on an
            // earlier number.
            id value = nullptr;
            NSString *error = nullptr;
            EXPECT_EQ(c.read, formatter->getObjectValue(
                                  &value, NSString::stringWithUTF8String(c.text), &error))
                << c.text;
            EXPECT_EQ(c.read, value != nullptr) << c.text;
            if (c.read) {
                EXPECT_EQ(nullptr, error);
            } else {
                ASSERT_NE(nullptr, error) << c.text;
                // With a delegate the four different refusals share its one sentence; without one,
                // each has its own built-in text.
                EXPECT_EQ(withDelegate ? "Please enter a number between 1 and 100." : c.error,
                          error->UTF8String());
            }
            // No error text wanted: the delegate is not asked.
            EXPECT_EQ(c.read, formatter->getObjectValue(
                                  &value, NSString::stringWithUTF8String(c.text), nullptr));
        }
    }
    // Four entries, not eight: the pass without a delegate adds none, "42" is accepted, and the
    // repeated call with a null error pointer does not ask.
    EXPECT_EQ((std::vector<std::string>{"0", "101", "2.5", "ten"}), wording->texts);
    // The formatter passes itself as the first argument, so one delegate could serve several
    // formatters.
    EXPECT_EQ(std::vector<id>(4, formatter.get()), wording->formatters);
}
