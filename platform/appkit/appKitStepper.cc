/*
 * Steps a value up or down from a click on one of two boxes, and draws those boxes with their
 * arrows. mouseDown picks the direction, step applies the increment and sends the action, and
 * setDoubleValue clamps the result and refreshes the control's string. The hit test and the
 * drawing each consult isFlipped, so a change to which half is the upper one has to be made in
 * both.
 */
#include "appKitStepper.h"

#include <algorithm>
#include <cstdio>

#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitGraphicsContext.h"

const NSClassInfo &NSStepper::Class()
{
    static const NSClassInfo info("NSStepper", &NSControl::Class());
    return info;
}

void NSStepper::setMinValue(double value)
{
    minValue_ = value;
    setDoubleValue(value_);
}

void NSStepper::setMaxValue(double value)
{
    maxValue_ = value;
    setDoubleValue(value_);
}

void NSStepper::setDoubleValue(double value)
{
    // The inner max keeps the bounds in order for std::clamp: with a minimum of 5 and a maximum of
    // 1, the value becomes 5.
    value_ = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
    char text[64];
    snprintf(text, sizeof text, "%g", value_);
    setStringValue(text);
}

void NSStepper::step(int direction)
{
    double next = value_ + direction * increment_;
    if (valueWraps_) {
        // Wrapping jumps to the opposite limit and drops the excess: in 0 to 59 with an increment
        // of 5, a step up from 58 gives 0. Landing exactly on a limit does not wrap.
        if (next > maxValue_) {
            next = minValue_;
        } else if (next < minValue_) {
            next = maxValue_;
        }
    }
    setDoubleValue(next);
    sendAction();
}

void NSStepper::mouseDown(NSEvent *event)
{
    if (!isEnabled()) {
        return;
    }
    const NSPoint at = convertPointFromBase(event->locationInWindow());
    const NSRect area = bounds();
    if (at.x < 0 || at.x > area.size.width || at.y < 0 || at.y > area.size.height) {
        return;
    }
    // The upper arrow lies above the middle (y grows upwards unless flipped).
    const bool upper = isFlipped() ? at.y < area.size.height / 2 : at.y >= area.size.height / 2;
    // In an unflipped view 24 high, y 12 already counts as the upper half.
    step(upper ? +1 : -1);
}

void NSStepper::drawRect(NSRect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    const NSRect area = NSInsetRect(bounds(), 1, 1);
    // Rounded down, so an inner height of 21 gives two boxes of 10 with one point free between
    // them.
    const CGFloat half = std::floor(area.size.height / 2);
    NSGraphicsContext::saveGraphicsState();
    for (const bool upper : {true, false}) {
        // The upper box lies at the higher y unless flipped.
        const bool high = upper != isFlipped();
        const NSRect box = NSMakeRect(area.origin.x, area.origin.y + (high ? area.size.height - half : 0),
                                      area.size.width, half);
        NSRectFillWithColor(box, NSColor::colorWithCalibratedWhite(isEnabled() ? 0.98 : 0.93, 1));
        context->setColor(NSColor::colorWithCalibratedWhite(isEnabled() ? 0.55 : 0.72, 1));
        NSBezierPath::bezierPathWithRect(NSInsetRect(box, 0.5, 0.5))->stroke();
        // The arrow points away from the middle.
        const CGFloat cx = box.origin.x + box.size.width / 2, cy = box.origin.y + box.size.height / 2;
        // The sign puts the tip 2 points towards the outer edge and the base 2 points towards the
        // middle, in either orientation.
        const CGFloat away = high ? 1 : -1;
        NSBezierPath *arrow = NSBezierPath::bezierPath();
        arrow->moveToPoint(NSMakePoint(cx - 4, cy - 2 * away));
        arrow->lineToPoint(NSMakePoint(cx + 4, cy - 2 * away));
        arrow->lineToPoint(NSMakePoint(cx, cy + 2 * away));
        arrow->closePath();
        context->setColor(isEnabled() ? NSColor::controlTextColor()
                                      : NSColor::disabledControlTextColor());
        arrow->fill();
    }
    NSGraphicsContext::restoreGraphicsState();
}
