// A slider: a knob along a bar that picks a value between a minimum and a maximum. A click
// (or a drag ending) at a point of the bar moves the knob there and sends the action.
#pragma once

#include "appKitControls.h"

class NSSlider : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    double minValue() const { return minValue_; }
    void setMinValue(double value);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value);
    // Kept inside the range.
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);

    // The knob moved to the value by the user: set, then the action sent.
    void slideTo(double value);
    // The point's share of the bar's width gives the value.
    void mouseDown(NSEvent *event) override;

private:
    double minValue_ = 0;
    double maxValue_ = 1;
    double value_ = 0;
};
