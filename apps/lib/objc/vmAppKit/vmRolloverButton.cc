/*
 * Keeps a hover flag in the cell in step with the mouse and picks the picture or title colour from
 * it at drawing time. The button owns one tracking rectangle in its window and replaces it
 * whenever its frame, its window or the window's main state changes. Each replacement also
 * compares the real mouse position with the flag and calls mouseEntered or mouseExited itself when
 * they disagree, so both handlers must accept a null event. The text variant reuses all of this
 * and changes only the cell's drawing and the cursor.
 */
#include "vmRolloverButton.h"

#include <cairo.h>

#include <cmath>

#include "appKitAttributedString.h"
#include "appKitCursor.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"

namespace {

// The image named name + suffix, or nil.
NSImage *Named(const std::string &name, const char *suffix)
{
    return NSImage::imageNamed(name + suffix);
}

// The window notifications that move the button's tracking rectangle.
const char *const kWindowNotices[] = {NSWindowDidResizeNotification,
                                      NSWindowDidBecomeMainNotification,
                                      NSWindowDidResignMainNotification};

}  // namespace

const NSClassInfo &VMRolloverButtonCell::Class()
{
    static const NSClassInfo info("VMRolloverButtonCell", &NSButtonCell::Class());
    return info;
}

// Pressed wins over roll-over. With a base image "close", selected and under the mouse, the names
// tried are "close-selected-rollover", then "close-rollover", then the base image itself. With no
// suffix they are "close-selected", then the base. An unnamed image has no variants to look up.
NSImage *VMRolloverButtonCell::currentImage() const
{
    NSImage *base = image();
    if (base == nullptr || base->name().empty()) {
        return base;
    }
    const char *suffix = isHighlighted() ? "-pressed" : hasMouseOver_ ? "-rollover" : "";
    const std::string &name = base->name();
    if (isSelected_) {
        if (NSImage *selected = Named(name + "-selected", suffix)) {
            return selected;
        }
    }
    if (*suffix != '\0') {
        if (NSImage *look = Named(name, suffix)) {
            return look;
        }
    }
    return base;
}

void VMRolloverButtonCell::drawImage(NSImage *, NSRect frame, NSView *view)
{
    NSImage *shown = currentImage();
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (shown == nullptr || context == nullptr) {
        return;
    }
    cairo_t *cr = context->cairo();
    const bool flipped = view != nullptr && view->isFlipped();
    // A flipped view would show the picture upside down, so the y axis is mirrored about the
    // frame's middle, which maps the frame onto itself. For y 10 and height 20 the shift is 40: 10
    // goes to 30 and 30 to 10.
    if (flipped) {
        cairo_save(cr);
        cairo_translate(cr, 0, 2 * frame.origin.y + frame.size.height);
        cairo_scale(cr, 1, -1);
    }
    shown->drawInRect(frame, NSCompositingOperationSourceOver, 1);
    if (flipped) {
        cairo_restore(cr);
    }
}

NSRect VMRolloverButtonCell::drawTitle(NSAttributedString *, NSRect, NSView *)
{
    return NSRect{};
}

const NSClassInfo &VMRolloverButton::Class()
{
    static const NSClassInfo info(
        "VMRolloverButton", &NSButton::Class(),
        {{"updateTrackingRect:", "v@:@", [](id self, NSInvocation &invocation) {
              static_cast<VMRolloverButton *>(self)->updateTrackingRect(
                  static_cast<NSNotification *>(invocation.arguments().at(0).object));
              return NSArgument();
          }}});
    return info;
}

VMRolloverButton::~VMRolloverButton()
{
    // Drops the frame and window registrations together, so that no notification is sent to a
    // destroyed button.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

NSButtonCell *VMRolloverButton::makeCell() const
{
    auto *cell = new VMRolloverButtonCell;
    cell->initTextCell(title());
    cell->setImagePosition(NSImageOnly);
    return cell;
}

// Null when the button holds a cell of another kind, which is why the callers test the result.
VMRolloverButtonCell *VMRolloverButton::rolloverCell() const
{
    return dynamic_cast<VMRolloverButtonCell *>(cell());
}

void VMRolloverButton::awakeFromNib()
{
    // The exact class test leaves subclasses with the cell they have. The old cell is read in full
    // before setCell replaces it.
    if (&classInfo() == &Class() && rolloverCell() == nullptr) {
        NSButtonCell *old = cell();
        const auto cell = NSAdopt(static_cast<VMRolloverButtonCell *>(
            (new VMRolloverButtonCell)->initImageCell(old->image())));
        cell->setBezelStyle(old->bezelStyle());
        cell->setBordered(old->isBordered());
        cell->setImagePosition(NSImageOnly);
        // Turns off the cell's built-in highlighting; the pressed look comes from the "-pressed"
        // picture.
        cell->setHighlightsBy(0);
        setCell(cell.get());
    }
    // Without this the view posts no frame notification and the observer added next would never be
    // called.
    setPostsFrameChangedNotifications(true);
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("updateTrackingRect:"), NSViewFrameDidChangeNotification, this);
    updateTrackingRect(nullptr);
}

void VMRolloverButton::setIsSelected(bool on)
{
    if (VMRolloverButtonCell *cell = rolloverCell()) {
        cell->setIsSelected(on);
    }
    setNeedsDisplay(true);
}

void VMRolloverButton::removeTrackingRect()
{
    // A tag of 0 means that no rectangle is set, so repeated calls do nothing.
    if (trackingRectTag_ != 0) {
        if (window() != nullptr) {
            window()->removeTrackingRect(trackingRectTag_);
        }
        trackingRectTag_ = 0;
    }
}

// The rectangle is stored in window coordinates and does not follow the button, so it is removed
// and added anew each time.
void VMRolloverButton::updateTrackingRect(NSNotification *)
{
    removeTrackingRect();
    NSWindow *w = window();
    if (w == nullptr) {
        return;
    }
    NSPoint at = convertPointFromBase(w->mouseLocationOutsideOfEventStream());
    NSRect b = bounds();
    // The far edges are excluded: with origin 0 and width 20, x 19.5 is inside and 20 is not.
    // Because the main window test is included, losing main status counts as the mouse leaving.
    const bool inside = w->isMainWindow() && at.x >= b.origin.x &&
                        at.x < b.origin.x + b.size.width && at.y >= b.origin.y &&
                        at.y < b.origin.y + b.size.height;
    trackingRectTag_ = w->addTrackingRect(convertRectToBase(b), this, inside);
    VMRolloverButtonCell *cell = rolloverCell();
    const bool over = cell != nullptr && cell->hasMouseOver();
    // No crossing event comes when the button moves under a still mouse, so the missing enter or
    // exit is made up here. When flag and position agree nothing is sent, which spares the target
    // repeated messages.
    if (inside && !over) {
        mouseEntered(nullptr);
    } else if (!inside && over) {
        mouseExited(nullptr);
    }
}

void VMRolloverButton::viewWillMoveToWindow(NSWindow *newWindow)
{
    // This must happen while window() still answers the old window, since both the tag and the
    // registrations belong to it. The frame registration is not tied to a window and stays.
    if (window() != nullptr && newWindow != window()) {
        removeTrackingRect();
        for (const char *notice : kWindowNotices) {
            NSNotificationCenter::defaultCenter()->removeObserver(this, notice, window());
        }
    }
    NSButton::viewWillMoveToWindow(newWindow);
}

void VMRolloverButton::viewDidMoveToWindow()
{
    NSButton::viewDidMoveToWindow();
    if (window() == nullptr) {
        return;
    }
    for (const char *notice : kWindowNotices) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("updateTrackingRect:"), notice, window());
    }
    updateTrackingRect(nullptr);
}

void VMRolloverButton::resetCursorRects()
{
    updateTrackingRect(nullptr);
}

void VMRolloverButton::mouseEntered(NSEvent *)
{
    VMRolloverButtonCell *cell = rolloverCell();
    // These tests also hold for calls from updateTrackingRect, so a disabled or hidden button
    // never gains the flag.
    if (cell == nullptr || !isEnabled() || isHidden() || window() == nullptr ||
        !window()->isMainWindow()) {
        return;
    }
    cell->setHasMouseOver(true);
    setNeedsDisplay(true);
    NSSendIfAnswered(target(), "onMouseEnteredButton:", {NSArgument::Object(this)});
}

void VMRolloverButton::mouseExited(NSEvent *)
{
    VMRolloverButtonCell *cell = rolloverCell();
    // Unlike entering, leaving asks neither for an enabled button nor for a main window; otherwise
    // the roll-over look would stick after either was lost.
    if (cell == nullptr || isHidden()) {
        return;
    }
    cell->setHasMouseOver(false);
    setNeedsDisplay(true);
    NSSendIfAnswered(target(), "onMouseExitedButton:", {NSArgument::Object(this)});
}

const NSClassInfo &VMTextHighlightButtonCell::Class()
{
    static const NSClassInfo info("VMTextHighlightButtonCell", &VMRolloverButtonCell::Class());
    return info;
}

NSRect VMTextHighlightButtonCell::drawTitle(NSAttributedString *title, NSRect frame, NSView *)
{
    if (title == nullptr) {
        return NSRect{};
    }
    // Disabled is tested first, so a disabled title stays light even under the mouse.
    const CGFloat grey = !isEnabled()                        ? 2.0 / 3
                         : isHighlighted() || hasMouseOver() ? 0
                                                             : 1.0 / 3;
    // The colour is set on a copy, leaving the caller's title unchanged.
    const auto shown = NSAdopt((new NSAttributedString)->initWithAttributedString(title));
    shown->addAttribute(NSForegroundColorAttributeName, NSColor::colorWithCalibratedWhite(grey, 1),
                        0, shown->length());
    const CGFloat height = NSTextMeasure(shown->string(), font(), frame.size.width).height;
    NSRect drawn = frame;
    // With y 10, frame height 30 and text height 15 this gives 17.5, rounded to 18, plus 1: 19.
    // Rounding keeps the text on whole units. The rect returned has this origin but the frame's
    // full height.
    drawn.origin.y = std::round(frame.origin.y + (frame.size.height - height) * 0.5) + 1;
    // The title's lower edge at y: the model's views are not flipped.
    NSDrawAttributedString(shown.get(), font(),
                           NSMakeRect(drawn.origin.x, drawn.origin.y, drawn.size.width, height));
    return drawn;
}

const NSClassInfo &VMTextHighlightButton::Class()
{
    static const NSClassInfo info("VMTextHighlightButton", &VMRolloverButton::Class());
    return info;
}

NSButtonCell *VMTextHighlightButton::makeCell() const
{
    auto *cell = new VMTextHighlightButtonCell;
    cell->initTextCell(title());
    cell->setImagePosition(NSNoImage);
    return cell;
}

void VMTextHighlightButton::resetCursorRects()
{
    // The inherited call keeps the tracking rectangle current; the cursor is an addition to it.
    VMRolloverButton::resetCursorRects();
    addCursorRect(visibleRect(), NSCursor::pointingHandCursor());
}

const NSClassInfo &VMHandCursorButton::Class()
{
    static const NSClassInfo info("VMHandCursorButton", &NSButton::Class());
    return info;
}

void VMHandCursorButton::resetCursorRects()
{
    // Using the visible part keeps the hand from appearing over areas where the button is clipped.
    addCursorRect(visibleRect(), NSCursor::pointingHandCursor());
}
