#include "vmSmallControls.h"

#include "appKitCell.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "quartzEventSource.h"

const NSClassInfo &VMBox::Class()
{
    static const NSClassInfo info("VMBox", &NSBox::Class());
    return info;
}

VMBox::~VMBox() {}

VMBox *VMBox::initWithCoder(NSRect frame)
{
    NSBox::initWithCoder(frame);
    setFillColor(NSColor::colorWithCalibratedWhite(1.0, 0.8));
    return this;
}

void VMBox::setFillColor(NSColor *color)
{
    fillColor_.reset(color);
    setNeedsDisplay(true);
}

void VMBox::drawRect(NSRect dirtyRect)
{
    if (fillColor_ == nullptr) {
        NSBox::drawRect(dirtyRect);
        return;
    }
    NSRectFillWithColor(borderRect(), fillColor_.get());
    NSFrameRectWithColor(borderRect(), NSColor::controlShadowColor());
}

const NSClassInfo &VMClickActionImageView::Class()
{
    static const NSClassInfo info("VMClickActionImageView", &NSImageView::Class());
    return info;
}

void VMClickActionImageView::perform(SEL action)
{
    if (action != nullptr) {
        NSApplicationSendAction(action, target_, this);
    }
}

void VMClickActionImageView::mouseDown(NSEvent *event)
{
    perform(event != nullptr && event->clickCount() == 2 ? doubleAction_ : action_);
}

void VMClickActionImageView::rightMouseDown(NSEvent *)
{
    perform(rightAction_);
}

const NSClassInfo &VMNumberFormatter::Class()
{
    static const NSClassInfo info("VMNumberFormatter", &NSNumberFormatter::Class());
    return info;
}

bool VMNumberFormatter::getObjectValue(id *object, NSString *string, NSString **error)
{
    if (NSNumberFormatter::getObjectValue(object, string, error)) {
        return true;
    }
    NSArgument answer;
    if (error != nullptr &&
        NSSendIfAnswered(delegate(), "numberFormatter:ErrorMessageForString:",
                         {NSArgument::Object(this), NSArgument::Object(string)}, &answer)) {
        *error = static_cast<NSString *>(answer.object);
    }
    return false;
}

const NSClassInfo &VMMenuItemTextView::Class()
{
    static const NSClassInfo info("VMMenuItemTextView", &NSView::Class());
    return info;
}

void VMMenuItemTextView::viewDidMoveToWindow()
{
    NSView::viewDidMoveToWindow();
    if (window() != nullptr && searchField_ != nullptr) {
        window()->makeFirstResponder(searchField_);
    }
}

void VMMenuItemTextView::drawRect(NSRect dirtyRect)
{
    // The selected menu title's blue.
    NSRectFillWithColor(bounds(), NSColor::colorWithCalibratedRed(0.22, 0.46, 0.84, 1));
    NSView::drawRect(dirtyRect);
}

void VMMouseButtonsState(bool *left, bool *right, bool *middle, bool *fourth, bool *fifth)
{
    bool *outputs[] = {left, right, middle, fourth, fifth};
    for (unsigned button = 0; button < 5; button++) {
        if (outputs[button] != nullptr) {
            *outputs[button] = CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState,
                                                        (CGMouseButton)button);
        }
    }
}
