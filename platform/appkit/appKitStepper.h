// A stepper: two arrows that step an integer value between a minimum and a maximum. A click
// on the upper half adds the increment, on the lower half takes it away (clamped to the
// range, or wrapping round when the stepper wraps), and sends the action.
#pragma once

#include "appKitControls.h"

class NSStepper : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    double minValue() const { return minValue_; }
    void setMinValue(double value);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value);
    double increment() const { return increment_; }
    void setIncrement(double increment) { increment_ = increment; }
    bool valueWraps() const { return valueWraps_; }
    void setValueWraps(bool on) { valueWraps_ = on; }
    // Kept inside the range.
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    int intValue() const { return (int)value_; }
    void setIntValue(int value) { setDoubleValue(value); }

    // One step up or down, as a click on an arrow.
    void stepUp() { step(+1); }
    void stepDown() { step(-1); }
    void mouseDown(NSEvent *event) override;
    // Its two arrows, each in a box of its own; the value is shown by a field beside it.
    void drawRect(NSRect dirtyRect) override;

private:
    void step(int direction);

    double minValue_ = 0;
    double maxValue_ = 59;
    double increment_ = 1;
    double value_ = 0;
    bool valueWraps_ = false;
};
