/*
 * Text fields that resize themselves around their text and react to the mouse. A new value, an
 * edit or an outside frame change leads to performSizeToFit, which fits the field, caps it at the
 * default frame and recentres it. It works through the virtual textFrame and setTextFrame, where
 * shadow fields add their box margins and the pop-up its arrow. The resulting frame changes are
 * notified back to the field, and a flag keeps them from starting another fit. Roll-over fields
 * also renew their tracking rect then. VMLinkingTextField shares none of this and deals only with
 * links.
 */
#include "vmTextFields.h"

#include <cairo.h>

#include <cmath>

#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "vmCocoaAdditions.h"

namespace {

// The room of the pop-up arrow and of the white box around a shadow field's text.
const CGFloat kArrowWidth = 13;
// Has to equal the 5 points innerBounds takes off each side plus the 2 that textFrame takes off;
// otherwise setTextFrame and textFrame would disagree and the width would drift with each fit.
const CGFloat kBoxMargin = 7;
// The text frame of an empty field being edited, centred: room for the caret.
const CGFloat kCaretWidth = 8;

// Each of these can change whether the mouse counts as inside, since that depends on the window's
// layout and on its being the main window. Adding and removing observers walk this same list, so
// they stay matched.
const char *const kWindowNotifications[] = {NSWindowDidResizeNotification,
                                            NSWindowDidResignMainNotification,
                                            NSWindowDidBecomeMainNotification};

// Wraps a member function as a method entry. The cast is unchecked, so T must be the class whose
// table holds the entry or a base of it. A pointer to a virtual member still dispatches virtually,
// so an override in a subclass is reached without a new entry.
template <class T>
NSClassInfo::Method Handler(const char *selector, void (T::*handler)(NSObject *))
{
    return {selector, "v@:@", [handler](id self, NSInvocation &inv) {
                (static_cast<T *>(self)->*handler)(inv.arguments().at(0).object);
                return NSArgument();
            }};
}

void StrokeInside(NSRect rect, CGFloat grey)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    // A cairo stroke lies half on each side of its path. For a rect from 0 to 10 the path runs
    // from 0.5 to 9.5, so the line covers 0 to 1 and 9 to 10 exactly, sharp and inside the rect.
    NSRect r = NSInsetRect(rect, 0.5, 0.5);
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    cairo_set_source_rgba(cr, grey, grey, grey, 1);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

// VMGrowingTextField

const NSClassInfo &VMGrowingTextField::Class()
{
    static const NSClassInfo info(
        "VMGrowingTextField", &NSTextField::Class(),
        {Handler<VMGrowingTextField>("onFrameDidChange:", &VMGrowingTextField::onFrameDidChange)});
    return info;
}

VMGrowingTextField *VMGrowingTextField::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // Recorded before the observer is added, because a fit started by a frame change already
    // measures against it through defaultFrame.
    initialFrame_ = frame;
    growingEnabled_ = true;
    setPostsFrameChangedNotifications(true);
    // Observes this view only, so the frame changes of other views do not arrive here.
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("onFrameDidChange:"),
                                                       NSViewFrameDidChangeNotification, this);
    return this;
}

VMGrowingTextField::~VMGrowingTextField()
{
    // The notification center does not retain its observers; without this it would go on to
    // message a destroyed field.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void VMGrowingTextField::awakeFromNib()
{
    performSizeToFit();
}

void VMGrowingTextField::viewDidMoveToSuperview()
{
    // Taken afresh at each move, as the margins are distances to the edges of this particular
    // superview.
    updateInitialMargins();
}

void VMGrowingTextField::setObjectValue(id value)
{
    // A null value becomes the empty text; going through setStringValue also fits the field.
    setStringValue(value != nullptr ? value->description() : std::string());
}

void VMGrowingTextField::setStringValue(const std::string &value)
{
    // The text has to be stored first, since the fit reads it back from stringValue().
    NSTextField::setStringValue(value);
    performSizeToFit();
    setNeedsDisplay(true);
    if (superview() != nullptr) {
        // The field may have shrunk or moved, and the area it left belongs to the superview.
        superview()->setNeedsDisplay(true);
    }
}

void VMGrowingTextField::textDidChange(NSObject *notification)
{
    NSTextField::textDidChange(notification);
    performSizeToFit();
}

void VMGrowingTextField::textDidEndEditing(NSObject *notification)
{
    NSTextField::textDidEndEditing(notification);
    // Once the base class has ended the edit, an empty field is no longer held at caret width and
    // can return to its default frame.
    performSizeToFit();
}

void VMGrowingTextField::setFrameWithoutSizeToFit(NSRect frame)
{
    // The old value is restored rather than false, because this also runs inside performSizeToFit,
    // whose suppression must last to its own end.
    const bool was = suppressSizeToFit_;
    suppressSizeToFit_ = true;
    setFrame(frame);
    suppressSizeToFit_ = was;
}

void VMGrowingTextField::onFrameDidChange(NSObject *)
{
    if (!suppressSizeToFit_) {
        performSizeToFit();
    }
}

void VMGrowingTextField::updateInitialMargins()
{
    if (superview() == nullptr) {
        return;
    }
    const NSRect text = textFrame();
    // The margins describe the text frame, not the field's frame. In a superview 300 wide, text at
    // x 20 that is 100 wide gives a left margin of 20 and a right one of 180.
    initialLeftMargin_ = text.origin.x;
    initialRightMargin_ = superview()->bounds().size.width - NSMaxX(text);
}

NSRect VMGrowingTextField::defaultFrame() const
{
    const CGFloat room = superview() != nullptr ? superview()->bounds().size.width : 0;
    NSRect d = NSMakeRect(initialFrame_.origin.x, textFrame().origin.y, initialFrame_.size.width,
                          initialFrame_.size.height);
    // Suppose an initial frame at x 20, 100 wide, with margins 20 and 180, and a superview now 400
    // wide. A width-sizable field gets x 20 and width 400 - 200 = 200; one with a flexible left
    // margin keeps width 100 and moves to x 400 - 280 = 120; any other stays at x 20, width 100.
    // Width-sizable wins when both bits are set.
    if (autoresizingMask() & NSViewWidthSizable) {
        d.origin.x = initialLeftMargin_;
        d.size.width = room - (initialLeftMargin_ + initialRightMargin_);
    } else if (autoresizingMask() & NSViewMinXMargin) {
        d.origin.x = room - (initialFrame_.size.width + initialRightMargin_);
    }
    return d;
}

void VMGrowingTextField::performSizeToFit()
{
    if (!growingEnabled_) {
        return;
    }
    const bool was = suppressSizeToFit_;
    // The steps below set the frame several times, and each change would otherwise call back into
    // this method through onFrameDidChange.
    suppressSizeToFit_ = true;
    const bool centred = alignment() == NSCenterTextAlignment;
    // Text decides the size when there is some. An empty field at rest takes its default frame
    // instead of collapsing, while an empty centred one being edited narrows to the caret, so that
    // the caret sits in the middle.
    if (!stringValue().empty()) {
        sizeToFit();
    } else if (!isBeingEdited()) {
        setTextFrame(defaultFrame());
    } else if (centred) {
        NSRect text = textFrame();
        text.size.width = kCaretWidth;
        setTextFrame(text);
    } else {
        sizeToFit();
    }
    // The cap comes before the centring, which then never has to place a text wider than its room.
    enforceMaxFrameSize();
    if (centred) {
        centerFrame();
    }
    suppressSizeToFit_ = was;
}

void VMGrowingTextField::enforceMaxFrameSize()
{
    const NSRect d = defaultFrame();
    // A text that is too wide takes over the whole default frame, position included; one of equal
    // width is left alone.
    if (d.size.width < textFrame().size.width) {
        setTextFrame(d);
    }
}

void VMGrowingTextField::centerFrame()
{
    const NSRect d = defaultFrame();
    NSRect text = textFrame();
    if (text == d) {
        return;
    }
    // With a default frame at x 20, 200 wide, and text 81 wide: 20 + roundf(59.5) = 80. Rounding
    // keeps the offset whole, so the text is not drawn between pixels.
    text.origin.x = d.origin.x + roundf((float)((d.size.width - text.size.width) * 0.5));
    setTextFrame(text);
}

// VMRolloverTextField

const NSClassInfo &VMRolloverTextField::Class()
{
    static const NSClassInfo info(
        "VMRolloverTextField", &VMGrowingTextField::Class(),
        {Handler<VMRolloverTextField>("updateTrackingRect:",
                                      &VMRolloverTextField::updateTrackingRect)});
    return info;
}

VMRolloverTextField::~VMRolloverTextField()
{
    observeWindow(observedWindow_, false);
}

bool VMRolloverTextField::shouldDrawRolloverEffect() const
{
    return hasMouseOver_ && isEnabled() && !isBeingEdited();
}

void VMRolloverTextField::mouseEntered(NSEvent *)
{
    // The event is not used, so updateTrackingRect can call this with null. Outside a main window
    // the flag stays off.
    if (!isHidden() && window() != nullptr && window()->isMainWindow()) {
        hasMouseOver_ = true;
        setNeedsDisplay(true);
    }
}

void VMRolloverTextField::mouseExited(NSEvent *)
{
    // Unlike mouseEntered there is no test for the main window: a window that has just lost that
    // status must still be able to clear the effect.
    if (!isHidden()) {
        hasMouseOver_ = false;
        setNeedsDisplay(true);
    }
}

void VMRolloverTextField::viewWillMoveToSuperview(NSView *)
{
    // Done before the move, while window() is still the one that issued the tag.
    removeTrackingRect();
}

void VMRolloverTextField::viewWillMoveToWindow(NSWindow *)
{
    removeTrackingRect();
    observeWindow(observedWindow_, false);
}

void VMRolloverTextField::viewDidMoveToWindow()
{
    // Without a window both calls do next to nothing: no observer is added and the tag is just
    // cleared.
    observeWindow(window(), true);
    updateTrackingRect(nullptr);
}

void VMRolloverTextField::onFrameDidChange(NSObject *notification)
{
    // The fit goes first, so that the tracking rect is taken from the final frame. The suppression
    // flag does not cover the second call, so frame changes made by the fit renew the rect too.
    VMGrowingTextField::onFrameDidChange(notification);
    updateTrackingRect(nullptr);
}

void VMRolloverTextField::observeWindow(NSWindow *window, bool on)
{
    if (window == nullptr) {
        return;
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *name : kWindowNotifications) {
        if (on) {
            center->addObserver(this, sel_registerName("updateTrackingRect:"), name, window);
        } else {
            center->removeObserver(this, name, window);
        }
    }
    // A plain pointer that holds only the latest window, so the previous one must be dropped
    // before another is observed, as viewWillMoveToWindow does.
    observedWindow_ = on ? window : nullptr;
}

void VMRolloverTextField::removeTrackingRect()
{
    if (trackingRectTag_ != 0 && window() != nullptr) {
        window()->removeTrackingRect(trackingRectTag_);
    }
    // 0 stands for no rect. The tag means nothing to another window, so it is forgotten even if
    // there was no window to remove it from.
    trackingRectTag_ = 0;
}

void VMRolloverTextField::updateTrackingRect(NSObject *)
{
    // The window keeps the rect in its own coordinates as they were when it was added, so a moved
    // or resized field needs a new one.
    removeTrackingRect();
    if (window() == nullptr) {
        return;
    }
    const NSRect tracked = trackingRect();
    const NSPoint mouse = convertPointFromBase(window()->mouseLocationOutsideOfEventStream());
    const bool inside = NSPointInRect(mouse, tracked) && window()->isMainWindow();
    const NSPoint origin = convertPointToBase(tracked.origin);
    // The window is told the present state and reports only later crossings; the calls below make
    // up for a change that happened without one, such as the field moving under a resting mouse.
    trackingRectTag_ = window()->addTrackingRect(NSRect{origin, tracked.size}, this, inside);
    if (inside && !hasMouseOver_) {
        mouseEntered(nullptr);
    } else if (!inside && hasMouseOver_) {
        mouseExited(nullptr);
    }
}

// VMShadowTextFieldCell

const NSClassInfo &VMShadowTextFieldCell::Class()
{
    static const NSClassInfo info("VMShadowTextFieldCell", &NSTextFieldCell::Class());
    return info;
}

void VMShadowTextFieldCell::drawWithFrame(NSRect frame, NSView *view)
{
    // In a view that is not a VMShadowTextField the cell draws in the frame it was given.
    auto *field = dynamic_cast<VMShadowTextField *>(view);
    NSTextFieldCell::drawWithFrame(field != nullptr ? field->textBounds() : frame, view);
}

// VMShadowTextField

const NSClassInfo &VMShadowTextField::Class()
{
    static const NSClassInfo info("VMShadowTextField", &VMRolloverTextField::Class());
    return info;
}

VMShadowTextField *VMShadowTextField::initWithFrame(NSRect frame)
{
    VMGrowingTextField::initWithFrame(frame);
    initShadowTextFieldCommon();
    return this;
}

NSCell *VMShadowTextField::makeCell() const
{
    // This cell class is what keeps the text inside the box; the new reference goes to the caller.
    return (new VMShadowTextFieldCell)->initTextCell(stringValue());
}

void VMShadowTextField::initShadowTextFieldCommon()
{
    cell()->setWraps(false);
    cell()->setScrollable(true);
    // drawRect paints the box itself before the text, and a cell background would cover it.
    cell()->setDrawsBackground(false);
}

NSRect VMShadowTextField::innerBounds() const
{
    const NSRect b = bounds();
    return NSMakeRect(b.origin.x + 5, b.origin.y, b.size.width - 10, b.size.height - 10);
}

NSRect VMShadowTextField::textFrame() const
{
    // For a frame at (50, 20) sized 114 by 30, the inner box is (5, 0, 104, 20), the inset gives
    // (7, 1, 100, 18), the shift (7, 2, 100, 18), and the last step (57, 22, 100, 18) in the
    // superview.
    NSRect text = NSOffsetRect(NSInsetRect(innerBounds(), 2, 1), 0, 1);
    return NSOffsetRect(text, frame().origin.x, frame().origin.y);
}

NSRect VMShadowTextField::textBounds() const
{
    // Goes through the virtual textFrame, so a pop-up's text bounds already leave out its arrow.
    return NSOffsetRect(textFrame(), -frame().origin.x, -frame().origin.y);
}

void VMShadowTextField::setTextFrame(NSRect text, NSRect old)
{
    // Undoes textFrame for x and width: centred text at x 57, 100 wide, gives a field at x 50, 114
    // wide. With other alignments the left edge stays put and text.origin.x is ignored, as are the
    // text's y and height for all.
    const CGFloat x =
        alignment() == NSCenterTextAlignment ? text.origin.x - kBoxMargin : old.origin.x;
    setFrameWithoutSizeToFit(
        NSMakeRect(x, old.origin.y, text.size.width + 2 * kBoxMargin, old.size.height));
    if (superview() != nullptr) {
        superview()->setNeedsDisplay(true);
    }
}

void VMShadowTextField::sizeToFit()
{
    const NSRect before = frame();
    // The base class fits the frame to the bare text. That result is then treated as a text frame,
    // and the frame from before restores the y and height.
    NSTextField::sizeToFit();
    const NSRect fitted = frame();
    setTextFrame(fitted, before);
}

void VMShadowTextField::cancelOperation(id)
{
    endEditing();
    setHasMouseOver(false);
    setNeedsDisplay(true);
}

void VMShadowTextField::textDidEndEditing(NSObject *notification)
{
    VMRolloverTextField::textDidEndEditing(notification);
    // Cleared after the base class, whose fit can renew the tracking rect and set the flag again.
    // The frame thus stays away after an edit until the mouse is next noticed over the field.
    setHasMouseOver(false);
    setNeedsDisplay(true);
}

void VMShadowTextField::drawRect(NSRect dirtyRect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const NSRect inner = innerBounds();
    if (context != nullptr && isEditing()) {
        // The white box over a soft shadow below it.
        cairo_t *cr = context->cairo();
        cairo_save(cr);
        // Five layers, from 2.5 points outside the shifted box (i = 5) to 1.5 inside it (i = 1).
        // Each has an alpha of 0.2, so the edge is faint and the middle, under all five, reaches 1
        // - 0.8^5, about 0.67.
        for (int i = 5; i > 0; i--) {
            const NSRect r = NSInsetRect(NSOffsetRect(inner, 0, -5), -i + 2.5, -i + 2.5);
            cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 0.2);
            cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        NSRectFillWithColor(inner, NSColor::whiteColor());
        StrokeInside(inner, 0.5);
    } else if (context != nullptr && shouldDrawRolloverEffect()) {
        StrokeInside(inner, 0.8);
    }
    // The text comes last, on top of the box.
    VMRolloverTextField::drawRect(dirtyRect);
}

// VMMultiLineShadowTextField

const NSClassInfo &VMMultiLineShadowTextField::Class()
{
    static const NSClassInfo info("VMMultiLineShadowTextField", &VMShadowTextField::Class());
    return info;
}

VMMultiLineShadowTextField *VMMultiLineShadowTextField::initWithFrame(NSRect frame)
{
    VMShadowTextField::initWithFrame(frame);
    // These settings reverse what the inherited initializers have just set, so they must follow
    // them. With growing off, performSizeToFit returns at once.
    cell()->setWraps(true);
    cell()->setScrollable(false);
    setGrowingEnabled(false);
    return this;
}

// VMShadowPopup

const NSClassInfo &VMShadowPopup::Class()
{
    static const NSClassInfo info("VMShadowPopup", &VMShadowTextField::Class());
    return info;
}

VMShadowPopup *VMShadowPopup::initWithFrame(NSRect frame)
{
    VMShadowTextField::initWithFrame(frame);
    return this;
}

NSRect VMShadowPopup::textFrame() const
{
    NSRect text = VMShadowTextField::textFrame();
    // Mirrors setTextFrame below, which adds the same width. Text 100 wide makes a field of 100 +
    // 13 + 14 = 127, and reading it back gives 100 again.
    text.size.width -= kArrowWidth;
    return text;
}

void VMShadowPopup::setTextFrame(NSRect text, NSRect old)
{
    text.size.width += kArrowWidth;
    VMShadowTextField::setTextFrame(text, old);
}

void VMShadowPopup::setIsEditing(bool on)
{
    isEditing_ = on;
    setNeedsDisplay(true);
}

bool VMShadowPopup::shouldDrawRolloverEffect() const
{
    // An empty pop-up shows no arrow either, so it gives no hint under the mouse.
    return !stringValue().empty() && VMShadowTextField::shouldDrawRolloverEffect();
}

void VMShadowPopup::mouseDown(NSEvent *event)
{
    if (window() != nullptr) {
        // Ends an edit in whichever text field has the focus, even if this pop-up is disabled or
        // has no menu.
        if (auto *field = dynamic_cast<NSTextField *>(window()->firstResponder())) {
            field->endEditing();
        }
    }
    if (!isEnabled() || !menu_ || window() == nullptr) {
        return;
    }
    // isEditing makes drawRect show the white box, which stays until popUpContextMenu returns.
    setIsEditing(true);
    const NSRect inner = innerBounds();
    NSPoint place = inner.origin;
    if (isFlipped()) {
        // In flipped coordinates the origin is the upper edge, so the height and a gap of 5 lead
        // below the box: 25 for a box 20 high. Unflipped, the origin is already at the bottom.
        place.y += inner.size.height + 5;
    }
    place = convertPointToBase(place);
    // A made-up event carries the place, so the menu opens at the box and not where the click
    // fell. A null event stands for a single left click without modifiers.
    NSEvent *popup =
        NSEvent::mouseEvent(event != nullptr ? event->type() : NSEventTypeLeftMouseDown, place,
                            event != nullptr ? event->modifierFlags() : 0, window()->windowNumber(),
                            event != nullptr ? event->clickCount() : 1);
    NSMenu::popUpContextMenu(menu_.get(), popup, this);
    setIsEditing(false);
}

void VMShadowPopup::drawRect(NSRect dirtyRect)
{
    VMShadowTextField::drawRect(dirtyRect);
    if (stringValue().empty()) {
        return;
    }
    const NSRect text = textBounds();
    // The strip right of the text that textFrame keeps free, less 3 points a side, leaves 7 of its
    // 13 points in width. The arrow keeps its own size and is centred only vertically.
    const NSRect box =
        NSInsetRect(NSMakeRect(NSMaxX(text), text.origin.y, kArrowWidth, text.size.height), 3, 3);
    NSImage *arrow = NSImage::imageNamed("popup-down-arrow");
    if (arrow == nullptr) {
        return;
    }
    const NSSize size = arrow->size();
    arrow->drawInRect(NSMakeRect(box.origin.x, box.origin.y + (box.size.height - size.height) / 2,
                                 size.width, size.height),
                      NSCompositingOperationSourceOver, 1.0);
}

// VMLinkingTextField

const NSClassInfo &VMLinkingTextField::Class()
{
    static const NSClassInfo info("VMLinkingTextField", &NSTextField::Class());
    return info;
}

void VMLinkingTextField::setStringValue(const std::string &value)
{
    setAttributedStringValue(NSAttributedStringVMCocoaAdditions::attributedStringWithString(value));
}

void VMLinkingTextField::setAttributedStringValue(const NSAttributedString *value)
{
    // Works on a copy, so the caller's text does not pick up the attributes added below.
    const auto copy = NSHolder<NSAttributedString>::Adopt(
        (new NSAttributedString)->initWithAttributedString(value));
    // The field's own look over the whole text; links come only from the text's addresses.
    if (attributed_ && attributed_->length() > 0 && copy->length() > 0) {
        for (const char *name : {NSForegroundColorAttributeName, NSUnderlineStyleAttributeName,
                                 NSBaselineOffsetAttributeName}) {
            // The look is read from the first character of the previous text, so the first text
            // set keeps its own, and so does any attribute not found there.
            if (id look = attributed_->attribute(name, 0)) {
                copy->addAttribute(name, look, 0, copy->length());
            }
        }
    }
    allowsEditingTextAttributes_ = true;
    selectable_ = true;
    attributed_ = NSHolder<NSAttributedString>(
        NSAttributedStringVMCocoaAdditions::linkedAttributedString(copy.get()));
    NSTextField::setAttributedStringValue(attributed_.get());
}

bool VMLinkingTextField::clickedOnLinkAtIndex(size_t index)
{
    id link = attributed_ ? attributed_->attribute(NSLinkAttributeName, index) : nullptr;
    if (link == nullptr) {
        return false;
    }
    const std::string url = link->description();
    const size_t colon = url.find(':');
    // A link without a colon has an empty scheme and is refused below.
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (char &c : scheme) {
        // Schemes ignore case, so HTTP: must match http. The cast matters because tolower is
        // undefined for negative char values.
        c = (char)tolower((unsigned char)c);
    }
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        // The text came from a guest or a peer: only a plain scheme name goes into the log.
        const bool plain = !scheme.empty() && scheme.size() <= 32 &&
                           scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
                               std::string::npos;
        Log("VMLinkingTextField: a link of the scheme \"%s\" is not opened\n",
            plain ? scheme.c_str() : "?");
        return false;
    }
    return NSWorkspace::sharedWorkspace()->openURL(url);
}
