/*
 * Draws a progress bar or a spinner in a cell and words a time estimate for display. The setters
 * clamp the value to its bounds and ask the control's view to redraw; a repeating timer advances
 * animationStep_ while an indeterminate cell is animating, and the stripes and spokes derive their
 * position or shade from that step. Drawing splits first on indeterminate or determinate, then on
 * style, and gives up early without a graphics context or a usable rectangle. The control supplies
 * the cell, and the value transformer is registered by name at load time so that bindings can find
 * it.
 */
#include "vmProgressCell.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "appKitDrawing.h"
#include "foundationFileManager.h"
#include "foundationValues.h"
#include "vmDrawingAdditions.h"

namespace {

using Paths = NSBezierPathVMAppKitAdditions;
using Colors = NSColorVMAppKitAdditions;

NSRect Inset(NSRect r, CGFloat by)
{
    // May give a negative size: a height of 6 inset by 4 becomes -2. The fill and stripe methods
    // therefore test the result with Drawable.
    return NSMakeRect(r.origin.x + by, r.origin.y + by, r.size.width - 2 * by,
                      r.size.height - 2 * by);
}

bool Drawable(NSRect r)
{
    // A NaN width or height already fails the comparison with 0; the finite tests also turn away
    // infinite values.
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && r.size.width > 0 &&
           r.size.height > 0 && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

// The part of the rect of that height nearer the top (or the bottom) of the screen.
NSRect Half(NSRect r, CGFloat height, bool top, const NSView *view)
{
    const bool flipped = view != nullptr && view->isFlipped();
    // With y from 0 to 20 and a height of 10, the top half starts at y 10 in an unflipped view and
    // at y 0 in a flipped one. A null view counts as unflipped.
    const bool atHighY = top != flipped;
    return NSMakeRect(r.origin.x, atHighY ? r.origin.y + r.size.height - height : r.origin.y,
                      r.size.width, height);
}

void Fill(NSBezierPath *path, NSColor *color)
{
    NSGraphicsContext::currentContext()->setColor(color);
    path->fill();
}

void Clip(NSRect r)
{
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->moveToPoint(r.origin);
    path->lineToPoint(NSMakePoint(r.origin.x + r.size.width, r.origin.y));
    path->lineToPoint(NSMakePoint(r.origin.x + r.size.width, r.origin.y + r.size.height));
    path->lineToPoint(NSMakePoint(r.origin.x, r.origin.y + r.size.height));
    path->closePath();
    // The rectangle is intersected with the clip in force, so callers bracket this with saveState
    // and restoreState.
    path->addClip();
}

// The format with its first integer conversion (%d, %i, %u, %ld, %lu, %@) replaced by the
// number and %% by %; other text, other conversions included, as it is.
std::string WithInteger(const std::string &format, long long number)
{
    // With the number 3, "%d of %d" becomes "3 of %d", because done lets one conversion through. A
    // lone percent sign at the end is copied.
    std::string out;
    bool done = false;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        size_t end = i + 1;
        // One l is stepped over, so "%ld" is replaced while "%lld" and "%5d" stay as text.
        if (format[end] == 'l') {
            end++;
        }
        if (!done && end < format.size() &&
            std::string("diu@").find(format[end]) != std::string::npos) {
            out += std::to_string(number);
            done = true;
            i = end;
            continue;
        }
        out += format[i];
    }
    return out;
}

std::string TableText(const char *key)
{
    return NSBundle::mainBundle()->localizedStringForKey(key, "", "vmCocoa");
}

}  // namespace

// --- VMProgressCell ------------------------------------------------------------------------

const NSClassInfo &VMProgressCell::Class()
{
    static const NSClassInfo info("VMProgressCell", &NSCell::Class());
    return info;
}

VMProgressCell *VMProgressCell::init()
{
    // The callback captures a bare pointer to the cell and does not keep it alive, so the
    // destructor has to clear the target.
    tick_ = NSHolder<VMTimerTarget>::Adopt(
        VMTimerTarget::Make([this](NSTimer *timer) { animateTimer(timer); }));
    indeterminate_ = true;
    displayedWhenStopped_ = true;
    style_ = kBarStyle;
    minValue_ = 0;
    maxValue_ = 100;
    doubleValue_ = 50;
    animationStep_ = 0;
    return this;
}

VMProgressCell::~VMProgressCell()
{
    // Cleared before the timer is invalidated, so that a late tick cannot call into a cell being
    // destroyed.
    if (tick_) {
        tick_->clear();
    }
    setAnimationTimer(nullptr);
}

void VMProgressCell::redisplay()
{
    if (controlView() != nullptr) {
        controlView()->setNeedsDisplay(true);
    }
}

void VMProgressCell::setAnimationTimer(NSTimer *timer)
{
    // A timer being replaced is invalidated first, or it would go on firing. Passing the current
    // timer leaves it running, and passing null stops the animation.
    if (animationTimer_ && animationTimer_.get() != timer) {
        animationTimer_->invalidate();
    }
    animationTimer_.reset(timer);
}

void VMProgressCell::setDoubleValue(double value)
{
    if (std::isnan(value)) {
        value = minValue_;
    }
    // Bounds that are NaN bound nothing; a minimum above the maximum leaves the maximum.
    value = std::max(value, minValue_);
    value = std::min(value, maxValue_);
    // NaN gets this far when both the value and the minimum are NaN; zero then takes its place.
    doubleValue_ = std::isnan(value) ? 0 : value;
    redisplay();
}

void VMProgressCell::setMinValue(double value)
{
    minValue_ = value;
    // Clamps the stored value again. The same happens for the maximum: lowering it from 100 to 30
    // turns 50 into 30, and raising it back does not restore 50.
    setDoubleValue(doubleValue_);
}

void VMProgressCell::setMaxValue(double value)
{
    maxValue_ = value;
    setDoubleValue(doubleValue_);
}

void VMProgressCell::setIndeterminate(bool on)
{
    indeterminate_ = on;
    // Turning determinate stops the timer but leaves animating_ set, so switching back to
    // indeterminate resumes the animation.
    if (!on) {
        setAnimationTimer(nullptr);
    } else if (animating_) {
        startAnimation(nullptr);
    }
    redisplay();
}

void VMProgressCell::setStyle(unsigned style)
{
    style_ = style;
    redisplay();
}

void VMProgressCell::startAnimation(id)
{
    animating_ = true;
    // The wish to animate is recorded above in any case, but a timer is made only for an
    // indeterminate cell without one, so repeated starts do not stack timers.
    if (!animationTimer_ && indeterminate_ && tick_) {
        setAnimationTimer(tick_->scheduleRepeating(kAnimationInterval));
    }
}

void VMProgressCell::stopAnimation(id)
{
    animating_ = false;
    setAnimationTimer(nullptr);
}

void VMProgressCell::animateTimer(NSTimer *)
{
    const int frames = isSpinner() ? kSpinnerFrames : kBarFrames;
    // The second modulo keeps the step within 0 to frames - 1 even if it was negative before.
    animationStep_ = ((animationStep_ + 1) % frames + frames) % frames;
    redisplay();
}

double VMProgressCell::percentOfProgress() const
{
    if (maxValue_ == minValue_) {
        return 0;
    }
    // A fraction, not a number out of 100: 30 between 20 and 70 gives 0.2. Equal bounds are
    // handled above, where this would divide by zero.
    const double percent = (doubleValue_ - minValue_) / (maxValue_ - minValue_);
    return std::isfinite(percent) ? percent : 0;
}

NSRect VMProgressCell::drawingRectForStyleWithRect(NSRect rect) const
{
    if (!isSpinner() || rect.size.width == rect.size.height) {
        return rect;
    }
    // The spinner gets the largest centred square: 40 by 16 becomes 16 by 16, moved 12 to the
    // right.
    const CGFloat side = std::min(rect.size.width, rect.size.height);
    return NSMakeRect(rect.origin.x + (rect.size.width - side) / 2,
                      rect.origin.y + (rect.size.height - side) / 2, side, side);
}

void VMProgressCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (indeterminate_) {
        drawIndeterminateWithFrame(frame, view);
    } else {
        drawDeterminateWithFrame(frame, view);
    }
}

void VMProgressCell::drawIndeterminateWithFrame(NSRect frame, NSView *view)
{
    if (!displayedWhenStopped_ && !animating_) {
        return;
    }
    const NSRect rect = drawingRectForStyleWithRect(frame);
    if (NSGraphicsContext::currentContext() == nullptr || !Drawable(rect)) {
        return;
    }
    if (isSpinner()) {
        drawSpinner(rect);
        return;
    }
    drawBarBackground(rect, view);
    drawStripes(rect);
}

void VMProgressCell::drawDeterminateWithFrame(NSRect frame, NSView *view)
{
    const NSRect rect = drawingRectForStyleWithRect(frame);
    // There is no determinate spinner, so that combination draws nothing.
    if (isSpinner() || NSGraphicsContext::currentContext() == nullptr || !Drawable(rect)) {
        return;
    }
    drawBarBackground(rect, view);
    drawDeterminateFill(rect, view);
}

void VMProgressCell::drawBarBackground(NSRect rect, NSView *view)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    NSBezierPath *shape = Paths::bezierPathWithRoundRect(rect, 4);
    Fill(shape, Colors::blackWithAlpha(0.75));
    // The lighter tint is clipped to the upper half of the screen shape; the state is restored
    // before the border is stroked, or the border would be cut off there too.
    context->saveState();
    Clip(Half(rect, std::round(rect.size.height / 2), true, view));
    Fill(shape, Colors::whiteWithAlpha(0.1));
    context->restoreState();
    context->setColor(NSColor::whiteColor());
    Paths::bezierPathWithRoundRect(Inset(rect, 1.5), 4)->stroke();
}

void VMProgressCell::drawDeterminateFill(NSRect rect, NSView *view)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const NSRect inner = Inset(rect, 4);
    if (!Drawable(inner)) {
        return;
    }
    const double percent = std::clamp(percentOfProgress(), 0.0, 1.0);
    NSBezierPath *shape = Paths::bezierPathWithRoundRect(inner, 3);
    context->saveState();
    // The full rounded shape is clipped to the finished part, so the left corners stay round at
    // any value. A width of 92 at 0.5 shows 46.
    Clip(NSMakeRect(inner.origin.x, inner.origin.y, std::round(inner.size.width * percent),
                    inner.size.height));
    Fill(shape, NSColor::whiteColor());
    // This clip adds to the one above, so the shading covers the lower half of the filled part
    // alone.
    Clip(Half(inner, std::round(inner.size.height * 0.5), false, view));
    Fill(shape, Colors::blackWithAlpha(0.1));
    context->restoreState();
}

void VMProgressCell::drawStripes(NSRect rect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const NSRect inner = Inset(rect, 4);
    if (!Drawable(inner)) {
        return;
    }
    const CGFloat h = inner.size.height;
    const CGFloat right = inner.origin.x + inner.size.width;
    const CGFloat bottom = inner.origin.y, top = inner.origin.y + h;
    // Stripes beyond these are clipped away anyway.
    constexpr int kMaxStripes = 100000;
    context->saveState();
    Paths::bezierPathWithRoundRect(inner, 3)->addClip();
    context->setColor(Colors::whiteWithAlpha(0.5));
    // Stripes repeat every 2 * h, and each step shifts them by 1 / kBarFrames of that, so the
    // picture joins up when the step wraps to 0. Starting two heights to the left keeps the left
    // edge covered at any step.
    CGFloat x0 = inner.origin.x - 2 * h + animationStep_ * 2 * h / kBarFrames;
    // The count also ends the loop if h is so small that adding 2 * h no longer changes x0.
    for (int n = 0; x0 < right && n < kMaxStripes; n++, x0 += 2 * h) {
        NSBezierPath *stripe = NSBezierPath::bezierPath();
        stripe->moveToPoint(NSMakePoint(x0, top));
        stripe->lineToPoint(NSMakePoint(x0 + h, bottom));
        stripe->lineToPoint(NSMakePoint(x0 + 2 * h, bottom));
        stripe->lineToPoint(NSMakePoint(x0 + h, top));
        stripe->closePath();
        stripe->fill();
    }
    context->restoreState();
}

void VMProgressCell::drawSpinner(NSRect rect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const CGFloat s = rect.size.width;
    // Coordinates are relative to the centre. For s = 32 the spoke is 3 wide and runs from y 7 to
    // 16, just reaching the edge of the square.
    const NSRect spoke = NSMakeRect(-0.046875 * s, 0.21875 * s, 0.09375 * s, 0.28125 * s);
    // Half the height, as far as the spoke's width allows.
    const CGFloat radius = std::min(spoke.size.height, spoke.size.width) / 2;
    const CGFloat cx = rect.origin.x + rect.size.width / 2;
    const CGFloat cy = rect.origin.y + rect.size.height / 2;
    for (int i = 0; i < kSpinnerFrames; i++) {
        // The spoke where n is 0 is the lightest and most opaque, and the others fade as n grows.
        // Raising the step by one moves that highlight to the spoke one index lower.
        const int n = ((i + animationStep_) % kSpinnerFrames + kSpinnerFrames) % kSpinnerFrames;
        const CGFloat v = (kSpinnerFrames - n) / CGFloat(kSpinnerFrames);
        // Saved for each spoke, since the translation and rotation would otherwise add up from one
        // to the next.
        context->saveState();
        cairo_translate(context->cairo(), cx, cy);
        cairo_rotate(context->cairo(), i * 30 * M_PI / 180);
        Fill(Paths::bezierPathWithRoundRect(spoke, radius),
             NSColor::colorWithCalibratedWhite(v * 0.8, v * 0.9));
        context->restoreState();
    }
}

// --- VMProgressControl ---------------------------------------------------------------------

const NSClassInfo &VMProgressControl::Class()
{
    static const NSClassInfo info("VMProgressControl", &NSControl::Class());
    return info;
}

VMProgressControl::~VMProgressControl()
{
    // Runs before the NSControl part is destroyed, while the object can still be passed as the
    // sender.
    stopAnimation(this);
}

NSCell *VMProgressControl::makeCell() const
{
    return (new VMProgressCell)->init();
}

// --- VMTimeEstimateValueTransformer --------------------------------------------------------

const NSClassInfo &VMTimeEstimateValueTransformer::Class()
{
    static const NSClassInfo info("VMTimeEstimateValueTransformer", &NSValueTransformer::Class());
    return info;
}

namespace {

// Registered as the class is loaded, so that interface bindings can name it.
const bool kTimeEstimateRegistered [[maybe_unused]] = [] {
    NSValueTransformer::setValueTransformer(
        NSHolder<NSValueTransformer>::Adopt(new VMTimeEstimateValueTransformer).get(),
        "VMTimeEstimateValueTransformer");
    return true;
}();

}  // namespace

const NSClassInfo &VMTimeEstimateValueTransformer::transformedValueClass() const
{
    return NSString::Class();
}

id VMTimeEstimateValueTransformer::transformedValue(id value)
{
    // Null and values that are not numbers both fail the cast and give nil.
    auto *number = dynamic_cast<NSNumber *>(value);
    if (number == nullptr) {
        return nullptr;
    }
    const uint32_t seconds = uint32_t(number->longLongValue());
    const uint32_t m = seconds / 60;
    std::string text;
    if (m >= 55) {
        // 55 to 89 minutes round to one hour and use the singular text; 90 minutes is 1.5, which
        // rounds up to 2.
        const long hours = std::lround(m / 60.0);
        text = hours <= 1 ? TableText("TimeEstimateSingleHourEstimate")
                          : WithInteger(TableText("TimeEstimateMultiHourEstimate"), hours);
    } else if (m >= 30) {
        // To the nearest ten: 34 gives 30, 35 gives 40 and 54 gives 50.
        text = WithInteger(TableText("TimeEstimateMultiMinuteEstimate"), (m + 5) / 10 * 10);
    } else if (m >= 10) {
        // To the nearest five: 12 gives 10, 13 gives 15 and 29 gives 30.
        text = WithInteger(TableText("TimeEstimateMultiMinuteEstimate"), (m + 2) / 5 * 5);
    } else if (m >= 2) {
        text = WithInteger(TableText("TimeEstimateMultiMinuteEstimate"), m);
    } else if (m == 1) {
        text = TableText("TimeEstimateSingleMinuteEstimate");
    } else {
        text = TableText("TimeEstimateSubMinuteEstimate");
    }
    return NSString::stringWithUTF8String(text.c_str());
}
