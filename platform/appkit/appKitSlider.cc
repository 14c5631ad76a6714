/*
 * Turns a click on the bar into a value in proportion to where it lands, and mirrors that value as
 * the control's string. Clicks run from mouseDown through slideTo, which sends the action; setting
 * a limit only re-clamps the value.
 */
#include "appKitSlider.h"

#include <algorithm>
#include <cstdio>

const NSClassInfo &NSSlider::Class()
{
    static const NSClassInfo info("NSSlider", &NSControl::Class());
    return info;
}

void NSSlider::setMinValue(double value)
{
    minValue_ = value;
    setDoubleValue(value_);
}

void NSSlider::setMaxValue(double value)
{
    maxValue_ = value;
    setDoubleValue(value_);
}

void NSSlider::setDoubleValue(double value)
{
    // A maximum below the minimum counts as equal to it, as std::clamp needs ordered bounds.
    value_ = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
    char text[64];
    snprintf(text, sizeof text, "%g", value_);
    setStringValue(text);
}

void NSSlider::slideTo(double value)
{
    setDoubleValue(value);
    sendAction();
}

void NSSlider::mouseDown(NSEvent *event)
{
    if (!isEnabled()) {
        return;
    }
    const NSPoint at = convertPointFromBase(event->locationInWindow());
    const NSRect area = bounds();
    if (area.size.width <= 0 || at.x < 0 || at.x > area.size.width || at.y < 0 ||
        at.y > area.size.height) {
        return;
    }
    // In a range of 0 to 10, x 50 on a bar 200 wide gives 2.5.
    slideTo(minValue_ + (maxValue_ - minValue_) * at.x / area.size.width);
}
