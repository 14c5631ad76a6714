// A progress indicator drawn for dark backgrounds: a translucent dark bar with a white fill
// (determinate), the same bar with white diagonal stripes moving through it (indeterminate),
// or a spinner of twelve fading spokes; the control that hosts one; and the rounded text of
// a time left.
#pragma once

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitValueTransformer.h"
#include "vmTimerTarget.h"

class VMProgressCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum Style : unsigned { kBarStyle = 0, kSpinnerStyle = 1 };  // any other value: spinner
    static constexpr CFTimeInterval kAnimationInterval = 1.0 / 15;
    static constexpr int kBarFrames = 10;
    static constexpr int kSpinnerFrames = 12;

    // Indeterminate, displayed when stopped, bar style, 0 to 100 at 50, step 0.
    VMProgressCell *init();

    // Kept within the bounds (NaN is taken as the minimum); redisplays.
    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value);
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    // The bound, then the value again within the new range.
    void setMinValue(double value);
    void setMaxValue(double value);
    void incrementBy(double delta) { setDoubleValue(doubleValue_ + delta); }
    bool isIndeterminate() const { return indeterminate_; }
    // On, it resumes a wanted animation; off, it drops the timer but keeps the wish.
    void setIndeterminate(bool on);
    unsigned style() const { return style_; }
    void setStyle(unsigned style);
    bool displayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool on) { displayedWhenStopped_ = on; }
    int animationStep() const { return animationStep_; }
    void setAnimationStep(int step) { animationStep_ = step; }
    bool isAnimating() const { return animating_; }
    NSTimer *animationTimer() const { return animationTimer_.get(); }

    // Marks the cell animating; an indeterminate one gets its timer (1/15 s, common modes).
    void startAnimation(id sender);
    void stopAnimation(id sender);
    // One step of the animation (the timer's action).
    void animateTimer(NSTimer *timer);

    // (value - minimum) / (maximum - minimum); 0 when the bounds are equal or the quotient is
    // no finite number.
    double percentOfProgress() const;
    // The largest square centred in the rect for the spinner; the rect itself for the bar.
    NSRect drawingRectForStyleWithRect(NSRect rect) const;
    void drawWithFrame(NSRect frame, NSView *view) override;
    void drawIndeterminateWithFrame(NSRect frame, NSView *view);
    void drawDeterminateWithFrame(NSRect frame, NSView *view);

protected:
    ~VMProgressCell() override;

private:
    bool isSpinner() const { return style_ != kBarStyle; }
    void redisplay();
    void setAnimationTimer(NSTimer *timer);
    void drawBarBackground(NSRect rect, NSView *view);
    void drawDeterminateFill(NSRect rect, NSView *view);
    void drawStripes(NSRect rect);
    void drawSpinner(NSRect rect);

    bool displayedWhenStopped_ = true;
    bool indeterminate_ = true;
    double maxValue_ = 100;
    double minValue_ = 0;
    double doubleValue_ = 50;
    unsigned style_ = kBarStyle;
    int animationStep_ = 0;
    bool animating_ = false;
    NSHolder<NSTimer> animationTimer_;
    NSHolder<VMTimerTarget> tick_;
};

// The control of one VMProgressCell, with the platform progress indicator's operations; the
// animation always runs on the main run loop. Destroying it stops the animation.
class VMProgressControl : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMProgressCell *cell() const { return static_cast<VMProgressCell *>(NSControl::cell()); }
    bool isIndeterminate() const { return cell()->isIndeterminate(); }
    void setIndeterminate(bool on) { cell()->setIndeterminate(on); }
    double minValue() const { return cell()->minValue(); }
    void setMinValue(double value) { cell()->setMinValue(value); }
    double maxValue() const { return cell()->maxValue(); }
    void setMaxValue(double value) { cell()->setMaxValue(value); }
    double doubleValue() const { return cell()->doubleValue(); }
    void setDoubleValue(double value) { cell()->setDoubleValue(value); }
    bool displayedWhenStopped() const { return cell()->displayedWhenStopped(); }
    void setDisplayedWhenStopped(bool on) { cell()->setDisplayedWhenStopped(on); }
    unsigned style() const { return cell()->style(); }
    void setStyle(unsigned style) { cell()->setStyle(style); }
    void incrementBy(double delta) { cell()->incrementBy(delta); }
    void startAnimation(id sender) { cell()->startAnimation(sender); }
    void stopAnimation(id sender) { cell()->stopAnimation(sender); }
    bool usesThreadedAnimation() const { return false; }
    void setUsesThreadedAnimation(bool) {}

protected:
    ~VMProgressControl() override;
    NSCell *makeCell() const override;
};

// A number of seconds (read as an unsigned 32-bit integer) as the rounded text of the time
// left, from the main bundle's string table "vmCocoa"; registered by its class name.
class VMTimeEstimateValueTransformer : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override;
    bool allowsReverseTransformation() const override { return false; }
    // An NSString (autoreleased); nil for a value that is no number.
    id transformedValue(id value) override;
};
