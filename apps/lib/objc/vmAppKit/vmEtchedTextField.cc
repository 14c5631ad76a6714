/*
 * The field swaps its standard cell for an etched one when it is initialised, and the cell does
 * the drawing. As the field moves between windows it moves its observation of the main-window
 * notices along. Each notice sets the enabled state, which the cell reads to choose between its
 * own text colour and the disabled one.
 */
#include "vmEtchedTextField.h"

#include <cmath>

#include "appKitAttributedString.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"

namespace {

const char *const kMainNotices[] = {NSWindowDidBecomeMainNotification,
                                    NSWindowDidResignMainNotification};

}  // namespace

const NSClassInfo &VMEtchedTextFieldCell::Class()
{
    static const NSClassInfo info("VMEtchedTextFieldCell", &NSTextFieldCell::Class());
    return info;
}

void VMEtchedTextFieldCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (isEnabled()) {
        NSTextFieldCell::drawWithFrame(frame, view);
        return;
    }
    // The holder keeps the cell's colour alive while another takes its place, so that it can be
    // put back after drawing.
    const NSHolder<NSColor> kept(textColor());
    setTextColor(NSColor::disabledControlTextColor());
    NSTextFieldCell::drawWithFrame(frame, view);
    setTextColor(kept.get());
}

const NSClassInfo &VMTigerEtchedTextFieldCell::Class()
{
    static const NSClassInfo info("VMTigerEtchedTextFieldCell", &NSTextFieldCell::Class());
    return info;
}

NSAttributedString *VMTigerEtchedTextFieldCell::title(NSColor *color) const
{
    // The colour goes onto a copy, so the cell's own string keeps its attributes and can be drawn
    // twice in different colours.
    auto *text = (new NSAttributedString)->initWithAttributedString(attributedStringValue());
    text->addAttribute(NSForegroundColorAttributeName, color, 0, text->length());
    return static_cast<NSAttributedString *>(text->autorelease());
}

void VMTigerEtchedTextFieldCell::drawWithFrame(NSRect frame, NSView *)
{
    const NSRect r = drawingRectForBounds(frame);
    if (drawsBackground() && backgroundColor() != nullptr) {
        NSRectFillWithColor(r, backgroundColor());
    }
    // Qualified because title(NSColor *) in this class hides the inherited title() without
    // arguments.
    const CGFloat height = NSTextMeasure(this->NSCell::title(), font(), r.size.width).height;
    // Centres the text vertically on a whole coordinate: a frame at 0 of height 22 with text of
    // height 15 gives 3.5, rounded to 4.
    const CGFloat y = std::round(frame.origin.y + (frame.size.height - height) * 0.5);
    const bool centered = alignment() == NSCenterTextAlignment;
    // The text's lower edge at y: the etch a point lower, the text over it.
    NSDrawAttributedString(title(NSColor::colorWithCalibratedWhite(1.0, 0.7)), font(),
                           NSMakeRect(r.origin.x, y - 1, r.size.width, height), centered);
    NSDrawAttributedString(title(isEnabled() ? textColor() : NSColor::disabledControlTextColor()),
                           font(), NSMakeRect(r.origin.x, y, r.size.width, height), centered);
}

const NSClassInfo &VMEtchedTextField::Class()
{
    // The notification centre calls back by selector, so this name must match the one registered
    // in viewWillMoveToWindow.
    static const NSClassInfo info(
        "VMEtchedTextField", &NSTextField::Class(),
        {{"onMainWindowChanged:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<VMEtchedTextField *>(self)->onMainWindowChanged(
                  static_cast<NSNotification *>(inv.arguments().at(0).object));
              return NSArgument();
          }}});
    return info;
}

VMEtchedTextField *VMEtchedTextField::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    configureCell();
    return this;
}

VMEtchedTextField::~VMEtchedTextField()
{
    // Drops what viewWillMoveToWindow registered, so that no later notice is sent to a destroyed
    // field.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void VMEtchedTextField::configureCell()
{
    NSTextFieldCell *old = cell();
    NSHolder<NSTextFieldCell> etched;
    // The old cell shows whether background styles exist here; without them the cell that draws
    // its own etch is used.
    if (old->respondsToSelector(sel_registerName("setBackgroundStyle:"))) {
        etched = NSHolder<NSTextFieldCell>::Adopt(new VMEtchedTextFieldCell);
        etched->setBackgroundStyle(NSBackgroundStyleRaised);
    } else {
        etched = NSHolder<NSTextFieldCell>::Adopt(new VMTigerEtchedTextFieldCell);
    }
    // All of this is copied before setCell, while the old cell is still the field's own.
    etched->initTextCell(old->title());
    etched->setDrawsBackground(old->drawsBackground());
    etched->setBackgroundColor(old->backgroundColor());
    etched->setTextColor(old->textColor());
    etched->setFont(old->font());
    etched->setAlignment(old->alignment());
    setCell(etched.get());
}

void VMEtchedTextField::viewWillMoveToWindow(NSWindow *newWindow)
{
    NSTextField::viewWillMoveToWindow(newWindow);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *notice : kMainNotices) {
        // The move has not happened yet, so window() is still the old window. Removing its
        // registration first keeps the field from reacting to a window it has left.
        if (window() != nullptr) {
            center->removeObserver(this, notice, window());
        }
        if (newWindow != nullptr) {
            center->addObserver(this, sel_registerName("onMainWindowChanged:"), notice, newWindow);
        }
    }
}

void VMEtchedTextField::onMainWindowChanged(NSNotification *)
{
    // The window is asked for its state, so one method serves both notices.
    setEnabled(window() != nullptr && window()->isMainWindow());
}
