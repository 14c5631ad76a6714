#include "appKitStepper.h"

#include <algorithm>
#include <cstdio>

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
    value_ = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
    char text[64];
    snprintf(text, sizeof text, "%g", value_);
    setStringValue(text);
}

void NSStepper::step(int direction)
{
    double next = value_ + direction * increment_;
    if (valueWraps_) {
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
    step(upper ? +1 : -1);
}
