/*
 * Links, lays out and draws a tree of views, with colours, rectangle text, clip views and scroll
 * views beside it. Superviews own their subviews, while the links up to superview and window are
 * plain pointers that adding and removing keep in step. A change marks a view and reports its area
 * to the window server; AppKit_DrawWindow then lets views prepare and draws parents before
 * children. Points and rectangles pass between a view and its window one superview at a time.
 * Scrolling moves a clip view's bounds origin, held within the document's frame.
 */
#include "appKitView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "appKitApplication.h"
#include "appKitToolbar.h"
#include "appKitBackend.h"
#include "appKitDrawing.h"
#include "appKitControls.h"
#include "appKitGraphicsContext.h"
#include "appKitMenu.h"
#include "appKitTrackingArea.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "log.h"

const char NSViewGlobalFrameDidChangeNotification[] = "NSViewGlobalFrameDidChangeNotification";
const char NSViewFrameDidChangeNotification[] = "NSViewFrameDidChangeNotification";

const NSClassInfo &NSColor::Class()
{
    static const NSClassInfo info("NSColor", &NSObject::Class());
    return info;
}

// The colour comes back autoreleased, so a caller that keeps it retains it, as the shared colours
// below do.
NSColor *NSColor::colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    auto *color = new NSColor;
    color->red_ = red;
    color->green_ = green;
    color->blue_ = blue;
    color->alpha_ = alpha;
    color->autorelease();
    return color;
}

NSColor *NSColor::colorWithCalibratedWhite(CGFloat white, CGFloat alpha)
{
    return colorWithCalibratedRed(white, white, white, alpha);
}

// The shared colours below are kept for the life of the process.
NSColor *NSColor::controlTextColor()
{
    static NSColor *shared = static_cast<NSColor *>(colorWithCalibratedWhite(0, 1)->retain());
    return shared;
}

NSColor *NSColor::selectedMenuItemColor()
{
    static NSColor *shared =
        static_cast<NSColor *>(colorWithCalibratedRed(0.22, 0.46, 0.84, 1)->retain());
    return shared;
}

NSColor *NSColor::keyboardFocusIndicatorColor()
{
    static NSColor *shared =
        static_cast<NSColor *>(colorWithCalibratedRed(0.23, 0.56, 0.95, 1)->retain());
    return shared;
}

NSColor *NSColor::disabledControlTextColor()
{
    static NSColor *shared = static_cast<NSColor *>(colorWithCalibratedWhite(0, 0.25)->retain());
    return shared;
}

NSColor *NSColor::controlShadowColor()
{
    static NSColor *shared = static_cast<NSColor *>(colorWithCalibratedWhite(0.5, 1)->retain());
    return shared;
}

// Components compare exactly, without tolerance. Null or an object of another class is unequal
// because the cast gives null.
bool NSColor::isEqual(id other) const
{
    auto *color = dynamic_cast<NSColor *>(other);
    return color != nullptr && color->red_ == red_ && color->green_ == green_ &&
           color->blue_ == blue_ && color->alpha_ == alpha_;
}

std::string NSColor::description() const
{
    char text[96];
    snprintf(text, sizeof text, "rgba(%.3f,%.3f,%.3f,%.3f)", red_, green_, blue_, alpha_);
    return text;
}

std::string NSStringFromRect(NSRect r)
{
    char text[128];
    snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width,
             r.size.height);
    return text;
}

// Reads up to four numbers and skips what lies between, so "5 6" gives {{5, 6}, {0, 0}}. When
// whole is given, it tells whether the text had the exact form: the characters gathered before
// number i must equal kSeparators[i], and those after the last number "}}".
NSRect NSRectFromString(const std::string &text, bool *whole)
{
    // The text between the numbers (spaces aside) of the whole form "{{x, y}, {w, h}}".
    static const char *const kSeparators[] = {"{{", ",", "},{", ",", "}}"};
    CGFloat values[4] = {0, 0, 0, 0};
    size_t found = 0;
    bool exact = true;
    std::string separator;
    const char *p = text.c_str();
    while (*p != '\0' && found < 4) {
        // Checking the first character keeps strtod from taking words such as "inf" or "nan".
        const bool starts = isdigit((unsigned char)*p) || *p == '-' || *p == '+' || *p == '.';
        char *end = nullptr;
        const CGFloat v = starts ? strtod(p, &end) : 0;
        // A lone sign lands here too, since strtod then consumes nothing.
        if (!starts || end == p) {
            // Four characters suffice: the longest separator has three, so a fourth already makes
            // a mismatch and long junk is not stored.
            if (whole != nullptr && *p != ' ' && separator.size() < 4) {
                separator += *p;
            }
            p++;
            continue;
        }
        exact = exact && std::isfinite(v) && separator == kSeparators[found];
        separator.clear();
        // An overflowing number such as 1e999 becomes 0 and makes the text inexact.
        values[found++] = std::isfinite(v) ? v : 0;
        p = end;
    }
    if (whole != nullptr) {
        for (; *p != '\0' && separator.size() < 4; p++) {
            if (*p != ' ') {
                separator += *p;
            }
        }
        *whole = exact && found == 4 && separator == kSeparators[4];
    }
    return NSMakeRect(values[0], values[1], values[2], values[3]);
}

const NSClassInfo &NSView::Class()
{
    static const NSClassInfo info("NSView", &NSResponder::Class());
    return info;
}

NSView *NSView::initWithFrame(NSRect frame)
{
    frame_ = frame;
    bounds_ = NSRect{{0, 0}, frame.size};
    return this;
}

void NSView::registerForDraggedTypes(const std::vector<std::string> &types)
{
    for (const std::string &type : types) {
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), type) == draggedTypes_.end()) {
            draggedTypes_.push_back(type);
        }
    }
}

void NSView::setMenu(NSMenu *menu)
{
    menu_.reset(menu);
}

void NSView::rightMouseDown(NSEvent *event)
{
    if (menu_ != nullptr) {
        NSMenu::popUpContextMenu(menu_.get(), event, this);
    } else {
        NSResponder::rightMouseDown(event);
    }
}

NSView::NSView() = default;

NSView::~NSView()
{
    removeAllTrackingAreas();
    // Takes this view off its next view's list of referrers. It runs before the loop below, so a
    // view that names itself is no longer in the list being walked.
    setNextKeyView(nullptr);
    // Every view that names this one as its next key view forgets it.
    for (NSView *referrer : keyViewReferrers_) {
        // Set directly, because setNextKeyView would erase from the list during the walk.
        referrer->nextKeyView_ = nullptr;
    }
    // A subview may be retained elsewhere and outlive this view, so its links up are cleared
    // before the references go.
    const std::vector<NSHolder<NSView>> subviews = std::move(subviews_);
    for (const NSHolder<NSView> &view : subviews) {
        view->superview_ = nullptr;
        view->setNextResponder(nullptr);
    }
}

// When both parts change, observers can get two notices, the first with the new origin and the old
// size.
void NSView::setFrame(NSRect frame)
{
    setFrameOrigin(frame.origin);
    setFrameSize(frame.size);
}

void NSView::setFrameOrigin(NSPoint origin)
{
    if (origin == frame_.origin) {
        return;
    }
    tellNeedsDisplay();  // the part it leaves
    frame_.origin = origin;
    setNeedsDisplay(true);
    postFrameChanged();
}

// The bounds take the frame's size but keep their origin, so a scrolled view stays scrolled. They
// are set before the subviews are resized, because those read the superview's new bounds. The
// resizing step runs even when the size is unchanged.
void NSView::setFrameSize(NSSize size)
{
    NSSize old = frame_.size;
    if (!(size == old)) {
        tellNeedsDisplay();
    }
    frame_.size = size;
    bounds_.size = size;
    if (autoresizesSubviews_) {
        resizeSubviewsWithOldSize(old);
    }
    if (!(size == old)) {
        setNeedsDisplay(true);
        updateTrackingAreas();
        postFrameChanged();
    }
}

// Shifts what the view shows without touching its frame, so no frame notice is posted.
void NSView::setBoundsOrigin(NSPoint origin)
{
    if (!(origin == bounds_.origin)) {
        bounds_.origin = origin;
        setNeedsDisplay(true);
    }
}

void NSView::setBounds(NSRect bounds)
{
    if (!(bounds == bounds_)) {
        bounds_ = bounds;
        setNeedsDisplay(true);
    }
}

void NSView::setHidden(bool hidden)
{
    if (hidden == hidden_) {
        return;
    }
    hidden_ = hidden;
    if (hidden) {
        tellNeedsDisplay();  // what lies below shows again
    } else {
        setNeedsDisplay(true);
    }
    if (window_ != nullptr) {
        AppKitTell(&AppKitBackendOps::WindowAccessibilityChanged, window_->windowNumber());
    }
}

void NSView::postFrameChanged()
{
    if (postsFrameChanges_) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            NSViewFrameDidChangeNotification, this);
    }
}

void NSView::addSubview(NSView *view)
{
    if (view == nullptr) {
        return;
    }
    // Walks from this view to the top. Holding an ancestor would close a loop, and the walks up
    // the tree would not end.
    for (NSView *up = this; up != nullptr; up = up->superview_) {
        if (up == view) {
            Log("%s: a %s cannot hold itself or its superview\n", __func__, classInfo().name());
            return;
        }
    }
    NSHolder<NSView> held(view);  // outlives its leaving the old superview
    // Also done when this is already the superview, so adding a view again moves it to the end, in
    // front of its siblings.
    view->removeFromSuperview();
    view->viewWillMoveToSuperview(this);
    subviews_.push_back(std::move(held));
    view->superview_ = this;
    view->setNextResponder(this);
    // Marked where it now lies: told as it moves into the window, or here within it.
    const bool moved = view->window_ != window_;
    // Set directly, because setNeedsDisplay would report the area here and setWindowOfTree reports
    // it again for a view that changes windows.
    view->needsDisplay_ = true;
    view->setWindowOfTree(window_);
    if (!moved) {
        view->tellNeedsDisplay();
    }
    if (window_ != nullptr) {
        AppKitTell(&AppKitBackendOps::WindowAccessibilityChanged, window_->windowNumber());
    }
    didAddSubview(view);
    view->viewDidMoveToSuperview();
}

void NSView::removeFromSuperview()
{
    NSView *parent = superview_;
    if (parent == nullptr) {
        return;
    }
    // The hook runs while the view is still in the tree, so an override can let go of it in time.
    // The area it leaves is converted through the superview, so that report also comes before the
    // link is cut.
    parent->willRemoveSubview(this);
    tellNeedsDisplay();  // the part it leaves
    viewWillMoveToSuperview(nullptr);
    // The superview's reference, let go once this view is out of the tree.
    NSHolder<NSView> held;
    auto it = std::find(parent->subviews_.begin(), parent->subviews_.end(), this);
    if (it != parent->subviews_.end()) {
        // If this is the last reference, the view is destroyed as held goes out of scope. Callers
        // that go on using the view hold one of their own, as addSubview does.
        held = std::move(*it);
        parent->subviews_.erase(it);
    }
    superview_ = nullptr;
    setNextResponder(nullptr);
    // Told before setWindowOfTree clears window_.
    if (window_ != nullptr) {
        AppKitTell(&AppKitBackendOps::WindowAccessibilityChanged, window_->windowNumber());
    }
    setWindowOfTree(nullptr);
}

void NSView::didAddSubview(NSView *) {}

NSRect NSView::visibleRect() const
{
    // Every view of the chain clips by its bounds; the intersection is kept in the
    // coordinates of the topmost view, then brought back.
    CGFloat x0 = -INFINITY, y0 = -INFINITY, x1 = INFINITY, y1 = INFINITY;
    CGFloat dx = 0, dy = 0;  // this view's coordinates to the current view's
    for (const NSView *v = this; v != nullptr; v = v->superview_) {
        if (v->hidden_) {
            return NSRect{};
        }
        // The current view's bounds are shifted back by dx into this view's coordinates. Take a
        // view 100 wide at x 10 in a superview 50 wide, both bounds at 0: x first runs from 0 to
        // 100, then dx is 10 and the superview allows -10 to 40, which leaves 0 to 40.
        x0 = std::max(x0, v->bounds_.origin.x - dx);
        y0 = std::max(y0, v->bounds_.origin.y - dy);
        x1 = std::min(x1, v->bounds_.origin.x + v->bounds_.size.width - dx);
        y1 = std::min(y1, v->bounds_.origin.y + v->bounds_.size.height - dy);
        dx += v->frame_.origin.x - v->bounds_.origin.x;
        dy += v->frame_.origin.y - v->bounds_.origin.y;
    }
    if (!(x1 > x0) || !(y1 > y0)) {
        return NSRect{};
    }
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

void NSView::addCursorRect(NSRect rect, NSCursor *cursor)
{
    if (cursor != nullptr && rect.size.width > 0 && rect.size.height > 0) {
        cursorRects_.push_back({rect, cursor});
    }
}

void NSView::willRemoveSubview(NSView *) {}

// Subviews are visited even when this view already has the window. viewWillMoveToWindow and the
// old window's viewLeft run while window_ is still the old one; viewDidMoveToWindow runs after the
// subviews have moved.
void NSView::setWindowOfTree(NSWindow *window)
{
    bool moved = window_ != window;
    if (moved) {
        viewWillMoveToWindow(window);
        if (window_ != nullptr) {
            window_->viewLeft(this);
        }
    }
    window_ = window;
    // A mark made outside a window was reported to nobody, so it is reported on arrival. For a
    // null window this does nothing.
    if (moved && needsDisplay_) {
        tellNeedsDisplay();
    }
    for (const NSHolder<NSView> &view : heldSubviews()) {
        view->setWindowOfTree(window);
    }
    if (moved) {
        viewDidMoveToWindow();
        updateTrackingAreas();
    }
}

void NSView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    for (const NSHolder<NSView> &view : heldSubviews()) {
        view->resizeWithOldSuperviewSize(oldSize);
    }
}

void NSView::resizeWithOldSuperviewSize(NSSize oldSize)
{
    if (superview_ == nullptr) {
        return;
    }
    NSSize now = superview_->bounds().size;
    NSSize size = frame_.size;
    // A sizable view takes the whole change: width 40 in a superview going from 100 to 150 becomes
    // 90, and going from 100 to 50 it stops at 0 instead of -10.
    if (autoresizingMask_ & NSViewWidthSizable) {
        size.width = std::max(0.0, size.width + now.width - oldSize.width);
    }
    if (autoresizingMask_ & NSViewHeightSizable) {
        size.height = std::max(0.0, size.height + now.height - oldSize.height);
    }
    if (!(size == frame_.size)) {
        setFrameSize(size);
    }
    // Only the bottom margin flexible: the view keeps its distance from the top.
    if ((autoresizingMask_ & (NSViewMinYMargin | NSViewHeightSizable)) == NSViewMinYMargin &&
        now.height != oldSize.height) {
        // At y 10 in a height going from 100 to 140, the view moves to y 50.
        setFrameOrigin(NSPoint{frame_.origin.x, frame_.origin.y + now.height - oldSize.height});
    }
}

bool NSView::inLiveResize() const
{
    return window_ != nullptr && window_->inLiveResize();
}

void NSView::notifyLiveResize(bool starting)
{
    if (starting) {
        viewWillStartLiveResize();
    } else {
        viewDidEndLiveResize();
    }
    for (const NSHolder<NSView> &view : heldSubviews()) {
        view->notifyLiveResize(starting);
    }
}

// Clearing the mark tells nobody and does not withdraw an area already reported.
void NSView::setNeedsDisplay(bool flag)
{
    needsDisplay_ = flag;
    if (flag) {
        tellNeedsDisplay();
    }
}

void NSView::tellNeedsDisplay() const
{
    if (window_ != nullptr) {
        // The frame is in the superview's coordinates, so the superview converts it. Without a
        // superview it is taken as the window's already.
        const NSRect inWindow =
            superview_ != nullptr ? superview_->convertRectToBase(frame_) : frame_;
        AppKitTell(&AppKitBackendOps::WindowInvalidate, window_->windowNumber(), inWindow);
    }
}

namespace {

// The part of dirty (window coordinates) the view covers, in window coordinates.
NSRect DirtyPart(const NSView *view, NSRect dirty)
{
    return NSIntersectionRect(view->convertRectToBase(view->bounds()), dirty);
}

// viewWillDraw over the marked views within dirty, parents first; views it marks are asked
// in turn.
void WillDraw(NSView *view, NSRect dirty)
{
    if (view->needsDisplay() && !NSIsEmptyRect(DirtyPart(view, dirty))) {
        view->viewWillDraw();
    }
    // The walk goes on below an unmarked view, since a subview can be marked by itself.
    for (const NSHolder<NSView> &sub : view->heldSubviews()) {
        WillDraw(sub.get(), dirty);
    }
}

// A control that is its window's key view shows a ring just inside its bounds, over what it
// drew; other views (a guest's screen) show none.
void DrawFocusRing(const NSView *view)
{
    NSWindow *window = view->window();
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (window == nullptr || window->firstResponder() != view || context == nullptr ||
        dynamic_cast<const NSControl *>(view) == nullptr ||
        !const_cast<NSView *>(view)->acceptsFirstResponder()) {
        return;
    }
    const NSRect b = NSInsetRect(view->bounds(), 1, 1);
    if (!(b.size.width > 0) || !(b.size.height > 0)) {
        return;
    }
    NSBezierPath *ring = NSBezierPath::bezierPathWithRect(b);
    ring->setLineWidth(2);
    context->setColor(NSColor::keyboardFocusIndicatorColor());
    ring->stroke();
}

// drawRect over the views within dirty, parents first, each within its part of dirty and of
// its superviews (clip, window coordinates): what lies behind a marked view draws again below
// it. A mark is cleared as its view's part of dirty is drawn (or lies outside its superviews),
// so a view marked while drawing draws in the next pass; hidden views draw nothing.
void Draw(NSView *view, NSRect dirty, NSRect clip, const AppKitSurface *surface, bool hidden)
{
    hidden = hidden || view->isHidden();
    const NSRect marked = DirtyPart(view, dirty);
    if (!NSIsEmptyRect(marked)) {
        view->setNeedsDisplay(false);
    }
    const NSRect part = NSIntersectionRect(marked, clip);
    if (!NSIsEmptyRect(part)) {
        if (!hidden) {
            // Two opposite corners are converted and then put in order, since a flipped view swaps
            // top and bottom. With height 100 and the frame at y 0 in an unflipped window, window
            // y 20 to 30 becomes 80 and 70, passed on as y 70 with height 10.
            const NSPoint a = view->convertPointFromBase(part.origin);
            const NSPoint b = view->convertPointFromBase(
                NSPoint{part.origin.x + part.size.width, part.origin.y + part.size.height});
            AppKitGraphicsContext context(surface, view, part);
            NSGraphicsContext *window = NSGraphicsContext::currentContext();
            if (window != nullptr) {
                NSGraphicsContext::saveGraphicsState();
                window->focusView(view, part);
            }
            view->drawRect(NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                                      std::fabs(b.y - a.y)));
            if (window != nullptr) {
                DrawFocusRing(view);
                NSGraphicsContext::restoreGraphicsState();
            }
        }
    }
    // Hidden views are walked too: the flag passes down, so marks below them are cleared without a
    // drawRect.
    for (const NSHolder<NSView> &sub : view->heldSubviews()) {
        Draw(sub.get(), dirty, NSIntersectionRect(clip, view->convertRectToBase(view->bounds())),
             surface, hidden);
    }
}

void DrawTree(NSView *root, NSRect dirty, const AppKitSurface *surface)
{
    NSHolder<NSView> held(root);
    // A full walk before drawing starts, so what viewWillDraw changes is in place before the first
    // drawRect.
    WillDraw(root, dirty);
    // A window server that draws text gives the views a graphics context over its pixels.
    NSGraphicsContext *window = surface != nullptr && AppKit_Backend()->DrawText != nullptr
                                    ? NSGraphicsContext::graphicsContextWithSurface(surface)
                                    : nullptr;
    const NSRect all = root->convertRectToBase(root->bounds());
    if (window == nullptr) {
        Draw(root, dirty, all, surface, false);
        return;
    }
    NSGraphicsContext::saveGraphicsState();
    NSGraphicsContext::setCurrentContext(window);
    Draw(root, dirty, all, surface, false);
    NSGraphicsContext::restoreGraphicsState();
}

}  // namespace

// The area is the view's own bounds in window coordinates. There is no surface, so DrawTree makes
// no graphics context for this pass.
void NSView::displayIfNeeded()
{
    DrawTree(this, convertRectToBase(bounds_), nullptr);
}

void AppKit_DrawWindow(int window, NSRect dirty, const AppKitSurface *surface)
{
    NSWindow *w = NSApp->windowWithWindowNumber(window);
    if (w == nullptr || w->contentView() == nullptr) {
        return;
    }
    // Drawing calls into views, which may close the window, so it is held for the whole pass.
    NSHolder<NSWindow> held(w);
    DrawTree(w->contentView(), dirty, surface);
    AppKit_UpdateToolbars();
}

namespace {

// A frame is in its superview's coordinates (the window's, y up, for a content view): a view
// whose y runs the other way from those turns its points over its height.
bool RunsAgainstSuperview(const NSView *view)
{
    const NSView *superview = view->superview();
    return view->isFlipped() != (superview != nullptr && superview->isFlipped());
}

}  // namespace

// The point is in the superview's coordinates. Subviews are asked from last to first, the reverse
// of drawing order, so the topmost hit wins; the view answers itself when none of them takes the
// point.
NSView *NSView::hitTest(NSPoint point)
{
    if (hidden_ || !NSPointInRect(point, frame_)) {
        return nullptr;
    }
    NSPoint local{point.x - frame_.origin.x + bounds_.origin.x,
                  point.y - frame_.origin.y + bounds_.origin.y};
    if (RunsAgainstSuperview(this)) {
        // Turned over the height: with the frame at y 10, height 100 and bounds origin 0, a point
        // at y 30 gives 100 - 20 = 80.
        local.y = bounds_.origin.y + bounds_.size.height - (point.y - frame_.origin.y);
    }
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (NSView *hit = (*it)->hitTest(local)) {
            return hit;
        }
    }
    return this;
}

NSPoint NSView::convertPointFromBase(NSPoint point) const
{
    // The superviews convert first, which leaves the point in the superview's coordinates with one
    // step to go.
    if (superview_ != nullptr) {
        point = superview_->convertPointFromBase(point);
    }
    NSPoint local{point.x - frame_.origin.x + bounds_.origin.x,
                  point.y - frame_.origin.y + bounds_.origin.y};
    if (RunsAgainstSuperview(this)) {
        local.y = bounds_.origin.y + bounds_.size.height - (point.y - frame_.origin.y);
    }
    return local;
}

void NSView::addSubview(NSView *view, int place, NSView *relativeTo)
{
    addSubview(view);
    // addSubview refuses null and a view that holds this one. The last entry is then some other
    // view and must stay where it is.
    if (view == nullptr || view->superview_ != this) {
        return;
    }
    NSHolder<NSView> held = std::move(subviews_.back());
    subviews_.pop_back();
    auto at = std::find(subviews_.begin(), subviews_.end(), relativeTo);
    // With a null or foreign relativeTo the view goes to an end of the stack: first, behind the
    // others, for below, and last otherwise. Next to a sibling it goes just before or just after
    // it.
    if (at == subviews_.end()) {
        at = place == NSWindowBelow ? subviews_.begin() : subviews_.end();
    } else if (place != NSWindowBelow) {
        ++at;
    }
    subviews_.insert(at, std::move(held));
}

// The inverse of convertPointFromBase: this view's step comes first and the superview goes on with
// the result. With the numbers from hitTest, y 80 comes back as 10 + (100 - 80) = 30.
NSPoint NSView::convertPointToBase(NSPoint point) const
{
    NSPoint up{frame_.origin.x + point.x - bounds_.origin.x,
               frame_.origin.y + point.y - bounds_.origin.y};
    if (RunsAgainstSuperview(this)) {
        up.y = frame_.origin.y + (bounds_.origin.y + bounds_.size.height - point.y);
    }
    return superview_ != nullptr ? superview_->convertPointToBase(up) : up;
}

// Flipping can exchange the corners, so the result is rebuilt from the smaller coordinates and the
// absolute differences.
NSRect NSView::convertRectToBase(NSRect rect) const
{
    NSPoint a = convertPointToBase(rect.origin);
    NSPoint b = convertPointToBase(
        NSPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height});
    return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                      std::fabs(b.y - a.y));
}

std::string NSView::dumpLine() const
{
    std::string line = std::string(classInfo().name()) + " frame=" + NSStringFromRect(frame_);
    if (isFlipped()) {
        line += " flipped";
    }
    if (hidden_) {
        line += " hidden";
    }
    return line;
}

const NSClassInfo &NSClipView::Class()
{
    // Lists viewFrameChanged: by selector, so the observation set up in setDocumentView can reach
    // the method.
    static const NSClassInfo info(
        "NSClipView", &NSView::Class(),
        {{"viewFrameChanged:", "v@:@", [](id self, NSInvocation &invocation) {
              static_cast<NSClipView *>(self)->viewFrameChanged(
                  static_cast<NSNotification *>(invocation.arguments().at(0).object));
              return NSArgument();
          }}});
    return info;
}

NSClipView::~NSClipView()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void NSClipView::setDocumentView(NSView *view)
{
    if (documentView_ == view) {
        return;
    }
    // Removing the old document calls willRemoveSubview, which stops observing it and clears
    // documentView_.
    if (documentView_ != nullptr) {
        documentView_->removeFromSuperview();
    }
    if (view != nullptr) {
        addSubview(view);
        // postFrameChanged stays silent without this, and the scroll position would not follow the
        // document's size.
        view->setPostsFrameChangedNotifications(true);
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("viewFrameChanged:"), NSViewFrameDidChangeNotification, view);
    }
    documentView_ = view;
}

// Also covers a document that other code takes away, for instance by adding it to another view, so
// documentView_ does not go on naming a view that has left.
void NSClipView::willRemoveSubview(NSView *subview)
{
    if (subview == documentView_) {
        NSNotificationCenter::defaultCenter()->removeObserver(
            this, NSViewFrameDidChangeNotification, subview);
        documentView_ = nullptr;
    }
    NSView::willRemoveSubview(subview);
}

void NSClipView::viewFrameChanged(NSNotification *)
{
    // Scrolls to the present origin to apply the limits again: with a clip 100 high at y 300, a
    // document at origin 0 shrinking from 500 to 200 brings it back to y 100.
    scrollToPoint(bounds().origin);
}

void NSClipView::setBackgroundColor(NSColor *color)
{
    backgroundColor_.reset(color);
}

NSPoint NSClipView::constrainScrollPoint(NSPoint p)
{
    if (documentView_ == nullptr) {
        return {0, 0};
    }
    NSRect doc = documentView_->frame();
    NSSize clip = bounds().size;
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. A document 80 wide at x 0 in a clip 100 wide would give -20, so it is pinned to 0.
    p.x = std::clamp(p.x, doc.origin.x,
                     std::max(doc.origin.x, doc.origin.x + doc.size.width - clip.width));
    p.y = std::clamp(p.y, doc.origin.y,
                     std::max(doc.origin.y, doc.origin.y + doc.size.height - clip.height));
    return p;
}

void NSClipView::scrollToPoint(NSPoint point)
{
    setBoundsOrigin(constrainScrollPoint(point));
}

std::string NSClipView::dumpLine() const
{
    return NSView::dumpLine() + " bounds=" + NSStringFromRect(bounds());
}

const NSClassInfo &NSScrollView::Class()
{
    static const NSClassInfo info("NSScrollView", &NSView::Class());
    return info;
}

NSScrollView *NSScrollView::initWithFrame(NSRect frame)
{
    // Comes first because the clip view is made to the size of these bounds.
    NSView::initWithFrame(frame);
    const auto clip = NSAdopt(new NSClipView);
    clip->initWithFrame(bounds());
    setContentView(clip.get());
    return this;
}

NSScrollView::~NSScrollView() {}

void NSScrollView::setContentView(NSClipView *clip)
{
    if (clip == contentView_) {
        return;
    }
    // Held before the old clip view goes, in case removing that one would release the new one.
    NSHolder<NSClipView> held(clip);
    if (contentView_ != nullptr) {
        contentView_->removeFromSuperview();
    }
    contentView_ = std::move(held);
    if (clip != nullptr) {
        addSubview(clip);
    }
}

NSView *NSScrollView::documentView() const
{
    return contentView_ != nullptr ? contentView_->documentView() : nullptr;
}

void NSScrollView::setDocumentView(NSView *view)
{
    if (contentView_ != nullptr) {
        contentView_->setDocumentView(view);
    }
}

void NSScrollView::setBackgroundColor(NSColor *color)
{
    backgroundColor_.reset(color);
    if (contentView_ != nullptr) {
        contentView_->setBackgroundColor(color);
    }
}

void NSScrollView::reflectScrolledClipView(NSClipView *clip)
{
    if (clip == nullptr || clip->documentView() == nullptr) {
        horizontalValue_ = verticalValue_ = 0;
        return;
    }
    NSRect doc = clip->documentView()->frame();
    NSRect shown = clip->bounds();
    // The spare length is how far the document can scroll. One 300 wide, shown 100 at a time from
    // x 50, has 200 to spare, so the value is 50 / 200 = 0.25. With nothing to spare the value is
    // 0, which also avoids a division by zero.
    CGFloat spareX = doc.size.width - shown.size.width;
    CGFloat spareY = doc.size.height - shown.size.height;
    horizontalValue_ =
        spareX > 0 ? std::clamp((shown.origin.x - doc.origin.x) / spareX, 0.0, 1.0) : 0;
    verticalValue_ =
        spareY > 0 ? std::clamp((shown.origin.y - doc.origin.y) / spareY, 0.0, 1.0) : 0;
}

// Autoresizing masks are not consulted here: the clip view fills the bounds.
void NSScrollView::resizeSubviewsWithOldSize(NSSize)
{
    if (contentView_ != nullptr) {
        contentView_->setFrame(bounds());
    }
}

std::string NSScrollView::dumpLine() const
{
    std::string line = NSView::dumpLine();
    line += hasHorizontalScroller_ ? " hscroller" : "";
    line += hasVerticalScroller_ ? " vscroller" : "";
    return line;
}

// Several views may name the same next one, and previousKeyView_ keeps the latest. If A and then B
// name C, C's previous view is B and stays B when A moves on. keyViewReferrers_ lists both, so the
// destructor can clear their links.
void NSView::setNextKeyView(NSView *next)
{
    if (nextKeyView_ != nullptr) {
        std::vector<NSView *> &referrers = nextKeyView_->keyViewReferrers_;
        // Erased before it is added below, so setting the same next view again leaves one entry.
        referrers.erase(std::remove(referrers.begin(), referrers.end(), this), referrers.end());
        if (nextKeyView_->previousKeyView_ == this) {
            nextKeyView_->previousKeyView_ = nullptr;
        }
    }
    nextKeyView_ = next;
    if (next != nullptr) {
        next->previousKeyView_ = this;
        next->keyViewReferrers_.push_back(this);
    }
}

namespace {

// The first view along the loop's links from the view that can become a key view; the walk
// ends where it began or at a view seen before.
NSView *ValidKeyViewAlong(const NSView *from, NSView *(NSView::*step)() const)
{
    // Starting with from in the set keeps it from being its own answer. A loop that misses it,
    // such as A to B to C to B, still ends at the second B.
    std::set<const NSView *> seen = {from};
    for (NSView *view = (from->*step)(); view != nullptr && seen.insert(view).second;
         view = (view->*step)()) {
        if (view->canBecomeKeyView()) {
            return view;
        }
    }
    return nullptr;
}

}  // namespace

NSView *NSView::nextValidKeyView() const
{
    return ValidKeyViewAlong(this, &NSView::nextKeyView);
}

NSView *NSView::previousValidKeyView() const
{
    return ValidKeyViewAlong(this, &NSView::previousKeyView);
}

// Asks depth first in subview order and stops at the first view that takes the event. This version
// handles nothing itself, so a view without subviews answers false unless it overrides it.
bool NSView::performKeyEquivalent(NSEvent *event)
{
    for (const NSHolder<NSView> &view : heldSubviews()) {
        if (view->performKeyEquivalent(event)) {
            return true;
        }
    }
    return false;
}
