/*
 * Implements the borderless child window that carries the title bar along one edge of a display
 * area and can shrink to a thin strip. Length, thickness and place are all computed in
 * performLayout from position_, minSize_ and the collapsed flag, so setters change a field and lay
 * out again. Auto-hide swaps the content view between the theme view and an empty tracking view,
 * and pointer events from one tracking area switch between them. Key state, menu validation, zoom
 * and miniaturize are passed to the parent window.
 */
#include "ftbWindow.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "appKitMenu.h"
#include "appKitTrackingArea.h"
#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "ftbThemeView.h"
#include "vmWindowAnimator.h"

// Blocks the caller until the last animation step is done, so code after it can rely on the final
// frame. A hidden window or an unchanged frame is set directly, as there would be nothing to see.
void FTBSetWindowFrame(NSWindow *window, NSRect frame, bool animate, double seconds)
{
    if (!animate || !window->isVisible() || NSEqualRects(window->frame(), frame)) {
        window->setFrame(frame, true);
        return;
    }
    auto animator = NSHolder<VMWindowAnimator>::Adopt((new VMWindowAnimator)->init());
    animator->setWindow(window);
    animator->setDuration(seconds);
    animator->setFrame(frame);
    // The animator's own timer never fires here: each resume is one step, and the last one
    // stops it (which drops the timer).
    animator->start();
    while (animator->isInProgress()) {
        if (CFTestClockIsInstalled()) {
            // A mode without timers: the clock moves and nothing else runs.
            CFTestClockAdvance(CFSTR("FTBWindowFrameStepMode"), VMWindowAnimator::kTickInterval);
        } else {
            std::this_thread::sleep_for(
                std::chrono::duration<double>(VMWindowAnimator::kTickInterval));
        }
        animator->resume();
    }
}

const NSClassInfo &FTBWindow::Class()
{
    // Makes these methods reachable by selector, as menu items and buttons call them. The "c" in
    // "c@:@" is the character-sized truth value that validateMenuItem returns.
    static const NSClassInfo info(
        "FTBWindow", &NSWindow::Class(),
        {{"validateMenuItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<FTBWindow *>(self)->validateMenuItem(inv.arguments()[0].object));
          }},
         {"performZoom:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<FTBWindow *>(self)->performZoom(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"performMiniaturize:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<FTBWindow *>(self)->performMiniaturize(inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(FTBWindow);

FTBWindow *FTBWindow::initWithParentWindow(NSWindow *parent, FTBPosition position,
                                           bool isPlaceholder)
{
    initWithContentRect(NSRect(), NSWindowStyleMaskBorderless, NSBackingStoreBuffered, false);
    // Closing must not drop a reference, because the lifetime is governed by whoever holds the
    // window.
    setReleasedWhenClosed(false);
    setOpaque(true);
    setHasShadow(isPlaceholder);
    // Both views must exist before the calls below: setPosition passes the edge to the theme view.
    // The layout in moveToParentWindow still uses the default position, and setPosition then puts
    // the bar in its place.
    autoHideTrackingView_ = NSAdopt((new NSView)->initWithFrame(NSRect()));
    themeView_ = NSAdopt((new FTBThemeView)->initWithFrame(NSRect(), isPlaceholder));
    setContentView(themeView_.get());
    moveToParentWindow(parent);
    setPosition(position);
    return this;
}

FTBWindow::~FTBWindow()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The area may sit on either view, depending on the collapsed state when it was made, so it is
    // removed from both. It names this window as its owner and must not outlast it.
    if (autoHideTrackingArea_ != nullptr) {
        autoHideTrackingView_->removeTrackingArea(autoHideTrackingArea_.get());
        themeView_->removeTrackingArea(autoHideTrackingArea_.get());
    }
}

void FTBWindow::moveToParentWindow(NSWindow *parent)
{
    NSWindow *current = parentWindow();
    if (parent == current) {
        return;
    }
    // The old parent is left first, since a window can be the child of only one window. A null
    // parent just detaches the bar and leaves its frame alone.
    if (current != nullptr) {
        current->removeChildWindow(this);
    }
    if (parent != nullptr) {
        parent->addChildWindow(this);
        performLayout(false);
    }
}

void FTBWindow::setPosition(FTBPosition position)
{
    position_ = position;
    performLayout(false);
    themeView_->setEdge(position.frameEdge);
}

void FTBWindow::setMinSize(CGFloat size)
{
    minSize_ = size;
    performLayout(false);
}

// Only reports what the buttons need; the bar's length changes once a caller passes a value to
// setMinSize.
CGFloat FTBWindow::preferredMinSize() const
{
    return themeView_->minSize();
}

CGFloat FTBWindow::sizeForParentSize(CGFloat extent) const
{
    // The minimum wins when the display is too short for it plus the margin, even if the bar then
    // runs past the display's ends.
    if (minSize_ > extent - kLengthMargin) {
        return minSize_;
    }
    return std::min(extent - kLengthMargin, kLengthCap);
}

// Centres the bar along its edge: a display at x 100 and 1000 wide with a bar of 400 gives x = 100
// + 300 = 400. The y axis points up, so a top bar starts at the display's upper end minus the
// thickness, and collapsing keeps its outer side on the edge.
void FTBWindow::performLayout(bool animate)
{
    const NSRect p = position_.frame;
    const CGFloat t = collapsedForAutoHideTracking_ ? kCollapsedThickness : kThickness;
    NSRect frame;
    switch (position_.frameEdge) {
        case FTBFrameEdgeBottom:
        case FTBFrameEdgeTop: {
            const CGFloat l = sizeForParentSize(p.size.width);
            const CGFloat x = p.origin.x + std::round((p.size.width - l) / 2);
            frame =
                NSMakeRect(x,
                           position_.frameEdge == FTBFrameEdgeTop ? p.origin.y + p.size.height - t
                                                                  : p.origin.y,
                           l, t);
            break;
        }
        case FTBFrameEdgeLeft:
        case FTBFrameEdgeRight: {
            const CGFloat l = sizeForParentSize(p.size.height);
            const CGFloat y = p.origin.y + std::round((p.size.height - l) / 2);
            frame =
                NSMakeRect(position_.frameEdge == FTBFrameEdgeLeft ? p.origin.x
                                                                   : p.origin.x + p.size.width - t,
                           y, t, l);
            break;
        }
    }
    FTBSetWindowFrame(this, frame, animate, animationResizeTime(frame));
}

void FTBWindow::addToolbarButton(NSButton *button)
{
    themeView_->addToolbarButton(button);
}

void FTBWindow::removeToolbarButton(NSButton *button)
{
    themeView_->removeToolbarButton(button);
}

std::vector<NSButton *> FTBWindow::allToolbarButtons() const
{
    return themeView_->allToolbarButtons();
}

bool FTBWindow::isHighlighted() const
{
    return themeView_->isHighlighted();
}

void FTBWindow::setIsHighlighted(bool highlighted)
{
    themeView_->setIsHighlighted(highlighted);
}

NSButton *FTBWindow::standardWindowButton(int button) const
{
    return themeView_->standardWindowButton(button);
}

// Uses the pointer's present place, not that of the last event, and converts it to screen
// coordinates so that it can be compared with frame().
NSPoint FTBWindow::pointerOnScreen() const
{
    return convertBaseToScreen(mouseLocationOutsideOfEventStream());
}

// A hidden window never counts as holding the pointer, so switching auto-hide on while hidden
// collapses the bar at once.
bool FTBWindow::mouseInWindow() const
{
    return isVisible() && NSPointInRect(pointerOnScreen(), frame());
}

void FTBWindow::setShouldAutoHide(bool autoHide)
{
    if (autoHide == shouldAutoHide_) {
        return;
    }
    // Set before the views are switched, because updateAutoHideTrackingRect and the pointer
    // handlers read it.
    shouldAutoHide_ = autoHide;
    if (autoHide && !mouseInWindow()) {
        showAutoHideTrackingView();
    } else {
        showFullTitleBarView();
    }
}

void FTBWindow::showFullTitleBarView()
{
    if (!collapsedForAutoHideTracking_) {
        return;
    }
    // The flag goes first since performLayout picks the thickness from it. The theme view returns
    // before the window grows, so the buttons are visible during the animation.
    collapsedForAutoHideTracking_ = false;
    setContentView(themeView_.get());
    performLayout(true);
    updateAutoHideTrackingRect();
}

void FTBWindow::showAutoHideTrackingView()
{
    if (collapsedForAutoHideTracking_) {
        return;
    }
    collapsedForAutoHideTracking_ = true;
    // Here the window shrinks before the views are swapped, so the bar's content stays visible
    // until the strip is reached.
    performLayout(true);
    setContentView(autoHideTrackingView_.get());
    updateAutoHideTrackingRect();
}

// Moves the tracking area to whichever view is now the content, then acts on where the pointer is.
// If it left while the bar was growing, mouseExited collapses the bar again straight away. These
// nested calls come to rest because both show methods return early when the bar is already in the
// wanted state.
void FTBWindow::updateAutoHideTrackingRect()
{
    if (autoHideTrackingArea_ != nullptr) {
        autoHideTrackingView_->removeTrackingArea(autoHideTrackingArea_.get());
        themeView_->removeTrackingArea(autoHideTrackingArea_.get());
        autoHideTrackingArea_.reset();
    }
    if (!shouldAutoHide_) {
        return;
    }
    NSView *tracked =
        collapsedForAutoHideTracking_ ? autoHideTrackingView_.get() : themeView_.get();
    const bool inside = NSPointInRect(
        tracked->convertPointFromBase(mouseLocationOutsideOfEventStream()), tracked->visibleRect());
    NSTrackingAreaOptions options =
        NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways | NSTrackingInVisibleRect;
    if (inside) {
        options |= NSTrackingAssumeInside;
    }
    // The empty rectangle is fine: with NSTrackingInVisibleRect, AppKit follows the view's visible
    // area and ignores this value.
    autoHideTrackingArea_ = NSAdopt(new NSTrackingArea(NSRect(), options, this, nullptr));
    tracked->addTrackingArea(autoHideTrackingArea_.get());
    if (inside) {
        mouseEntered(nullptr);
    } else {
        mouseExited(nullptr);
    }
}

void FTBWindow::mouseEntered(NSEvent *)
{
    // An area can remain after auto-hide is switched off with the bar fully shown, so both
    // handlers check the flag before acting.
    if (shouldAutoHide_) {
        showFullTitleBarView();
    }
}

void FTBWindow::mouseExited(NSEvent *)
{
    if (shouldAutoHide_) {
        showAutoHideTrackingView();
    }
}

// The bar counts as key whenever its parent does, so it looks active along with the window it
// belongs to.
bool FTBWindow::isKeyWindow() const
{
    NSWindow *parent = parentWindow();
    return parent != nullptr ? parent->isKeyWindow() : NSWindow::isKeyWindow();
}

bool FTBWindow::validateMenuItem(id item)
{
    NSArgument answer;
    // The parent decides for the bar; without a parent, or with one that does not answer, the item
    // is disabled.
    if (NSWindow *parent = parentWindow();
        parent != nullptr &&
        NSSendIfAnswered(parent, "validateMenuItem:", {NSArgument::Object(item)}, &answer)) {
        return answer.integer != 0;
    }
    return false;
}

void FTBWindow::performZoom(id sender)
{
    NSSendIfAnswered(parentWindow(), "performZoom:", {NSArgument::Object(sender)});
}

void FTBWindow::performMiniaturize(id sender)
{
    if (NSWindow *parent = parentWindow()) {
        // The parent's own performMiniaturize: comes first; plain miniaturize is used only if it
        // has none.
        if (!NSSendIfAnswered(parent, "performMiniaturize:", {NSArgument::Object(sender)})) {
            parent->miniaturize(sender);
        }
    }
}
