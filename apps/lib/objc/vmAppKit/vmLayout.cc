/*
 * Works out where pictures go, as plain geometry without drawing or stored state. The two layout
 * functions take one source rect per picture and answer one rect per picture: the topology layout
 * scales the whole arrangement by one factor, the stacked layout fits each picture on its own and
 * offsets it like a card. Both take off the shadow margins first and lean on the same validity
 * tests, so that zero, negative, infinite or NaN input ends as an empty rect and not as a bad
 * division. The rest compares, unites and centres rects.
 */
#include "vmLayout.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// The container less the shadow margins: horizontal the inset of index 0, vertical 1.5 times
// that, rounded down.
NSRect ShadowInner(NSRect container, bool hasShadow)
{
    if (!hasShadow) {
        return container;
    }
    // Index 0 of 1 gives the full radius, the largest shadow any picture in this container gets.
    CGFloat h = VMImageCellShadowSize(container, 0, 1);
    CGFloat v = floor(h * 1.5);
    return NSMakeRect(container.origin.x + h, container.origin.y + v,
                      std::max<CGFloat>(0, container.size.width - 2 * h),
                      std::max<CGFloat>(0, container.size.height - 2 * v));
}

}  // namespace

// The radius is 6 % of the shorter side, held between 2 and 7, and shrinks with depth: in a 200 x
// 100 frame three pictures get 6, 4 and 2. The counts are converted before the subtraction, so it
// isn't done in unsigned numbers.
CGFloat VMImageCellShadowSize(NSRect frame, unsigned index, unsigned count)
{
    if (count == 0) {
        return 0;
    }
    CGFloat radius =
        std::clamp<CGFloat>(std::min(frame.size.width, frame.size.height) * 0.06, 2, 7);
    return round(((CGFloat)count - (CGFloat)index) / count * radius);
}

// Invalid rects are skipped and don't stretch the union. The first valid one starts it, so the
// origin isn't drawn in when no rect lies there.
NSRect VMUnionOfRects(const std::vector<NSRect> &rects)
{
    NSRect u;
    bool any = false;
    for (const NSRect &r : rects) {
        if (!VMRectIsValid(r)) {
            continue;
        }
        if (!any) {
            u = r;
            any = true;
            continue;
        }
        CGFloat left = std::min(u.origin.x, r.origin.x);
        CGFloat bottom = std::min(u.origin.y, r.origin.y);
        CGFloat right = std::max(u.origin.x + u.size.width, r.origin.x + r.size.width);
        CGFloat top = std::max(u.origin.y + u.size.height, r.origin.y + r.size.height);
        u = NSMakeRect(left, bottom, right - left, top - bottom);
    }
    return u;
}

// False for NaN, infinity, zero and negatives.
bool VMLengthIsValid(CGFloat length)
{
    return std::isfinite(length) && length > 0;
}

bool VMRectIsValid(NSRect r)
{
    return VMLengthIsValid(r.size.width) && VMLengthIsValid(r.size.height) &&
           std::isfinite(r.origin.x) && std::isfinite(r.origin.y);
}

// The 0 for bad input is itself an invalid length, so the aspect functions answer an empty rect
// when it is passed on as an aspect.
CGFloat VMDivideOrZero(CGFloat a, CGFloat b)
{
    return VMLengthIsValid(a) && VMLengthIsValid(b) ? a / b : 0;
}

CGFloat VMMultiplyOrZero(CGFloat a, CGFloat b)
{
    return VMLengthIsValid(a) && VMLengthIsValid(b) ? a * b : 0;
}

// The largest rect of aspect q inside r, centred: 200 x 100 at 1.6 gives 160 x 100, moved 20 to
// the right.
NSRect VMRectFittingAspectRatio(NSRect r, CGFloat q)
{
    if (!VMLengthIsValid(q) || !VMRectIsValid(r)) {
        return NSRect();
    }
    const CGFloat c = r.size.width / r.size.height;
    if (q > c) {
        const CGFloat h = r.size.width / q;
        return NSMakeRect(r.origin.x, r.origin.y + (r.size.height - h) / 2, r.size.width, h);
    }
    const CGFloat w = q * r.size.height;
    return NSMakeRect(r.origin.x + (r.size.width - w) / 2, r.origin.y, w, r.size.height);
}

// The smallest rect of aspect q that covers r, centred on it: 200 x 100 at 1.6 gives 200 x 125,
// starting 12.5 below r's origin.
NSRect VMRectFillingAspectRatio(NSRect r, CGFloat q)
{
    if (!VMLengthIsValid(q) || !VMRectIsValid(r)) {
        return NSRect();
    }
    const CGFloat c = r.size.width / r.size.height;
    if (c > q) {
        const CGFloat h = r.size.width / q;
        return NSMakeRect(r.origin.x, r.origin.y - (h - r.size.height) / 2, r.size.width, h);
    }
    const CGFloat w = q * r.size.height;
    return NSMakeRect(r.origin.x - (w - r.size.width) / 2, r.origin.y, w, r.size.height);
}

// False for an empty list.
bool VMPointInRects(NSPoint point, const std::vector<NSRect> &rects)
{
    return std::any_of(rects.begin(), rects.end(),
                       [&](const NSRect &r) { return NSPointInRect(point, r); });
}

std::vector<NSRect> VMTransformRects(const NSAffineTransform &transform,
                                     const std::vector<NSRect> &rects)
{
    std::vector<NSRect> out;
    out.reserve(rects.size());
    for (const NSRect &r : rects) {
        out.push_back(NSRect{transform.transformPoint(r.origin), transform.transformSize(r.size)});
    }
    return out;
}

// Two 800 x 600 screens side by side have a union of 1600 x 600. In a 400 x 300 container without
// shadow that fits as 400 x 150, a scale of 0.25, and the second screen lands at 200, 75 with a
// size of 200 x 150.
std::vector<NSRect> VMImageCellTopologyLayout(NSRect container, const std::vector<NSRect> &rects,
                                              bool hasShadow)
{
    NSRect u = VMUnionOfRects(rects);
    if (container == NSRect()) {
        container = NSMakeRect(0, 0, u.size.width, u.size.height);
    }
    NSRect inner = ShadowInner(container, hasShadow);
    // Preset so that an invalid rect keeps its slot with zero size; callers match results to
    // pictures by index.
    std::vector<NSRect> out(rects.size(), NSMakeRect(inner.origin.x, inner.origin.y, 0, 0));
    NSRect fitted = VMRectFittingAspectRatio(NSRect{{0, 0}, inner.size},
                                             VMDivideOrZero(u.size.width, u.size.height));
    // Returning here also keeps the division below from a union without width.
    if (NSIsEmptyRect(fitted)) {
        return out;
    }
    CGFloat scale = fitted.size.width / u.size.width;
    CGFloat x0 = inner.origin.x + (inner.size.width - fitted.size.width) / 2;
    CGFloat y0 = inner.origin.y + (inner.size.height - fitted.size.height) / 2;
    for (size_t i = 0; i < rects.size(); i++) {
        const NSRect &r = rects[i];
        if (!VMRectIsValid(r)) {
            continue;
        }
        out[i] = NSMakeRect(x0 + (r.origin.x - u.origin.x) * scale,
                            y0 + (r.origin.y - u.origin.y) * scale, r.size.width * scale,
                            r.size.height * scale);
    }
    return out;
}

// Result i belongs to picture (front + i) % n, so the front card is at 0. Only the sizes of the
// source rects count.
std::vector<NSRect> VMImageCellStackedLayout(NSRect container, const std::vector<NSRect> &rects,
                                             unsigned front, bool hasShadow)
{
    const size_t n = rects.size();
    std::vector<NSRect> out(n);
    if (n == 0) {
        return out;
    }
    CGFloat step = std::clamp<CGFloat>(
        round(std::min(container.size.width, container.size.height) * 0.06), 2, 13);
    NSRect inner = ShadowInner(container, hasShadow);
    // Leaves space for the n - 1 offsets before fitting. For three cards in 200 x 100 with shadow
    // the step is 6 and the inner size 188 x 82, which leaves 176 x 70 for each card.
    NSSize room = {std::max<CGFloat>(0, inner.size.width - (CGFloat)(n - 1) * step),
                   std::max<CGFloat>(0, inner.size.height - (CGFloat)(n - 1) * step)};
    const CGFloat top = inner.origin.y + inner.size.height;
    for (size_t i = 0; i < n; i++) {
        const NSSize aspect = rects[(front + i) % n].size;
        NSRect fit = NSIntegralRect(
            NSRect{{0, 0},
                   VMRectFittingAspectRatio(NSRect{{0, 0}, room},
                                            VMDivideOrZero(aspect.width, aspect.height))
                       .size});
        fit.origin.x = inner.origin.x + (CGFloat)i * step;
        // Top edges climb by one step per card towards the back, while x moves right by the same
        // step. The last card's top edge meets the top of the inner rect.
        fit.origin.y = top - (CGFloat)(n - 1 - i) * step - fit.size.height;
        out[i] = fit;
    }
    NSRect u = VMUnionOfRects(out);
    if (NSIsEmptyRect(u)) {
        return out;
    }
    // The cards were placed from the left and the top; one common whole offset centres the group
    // and keeps the steps between them.
    CGFloat dx = round(inner.origin.x + (inner.size.width - u.size.width) / 2 - u.origin.x);
    CGFloat dy = round(inner.origin.y + (inner.size.height - u.size.height) / 2 - u.origin.y);
    for (NSRect &r : out) {
        r.origin.x += dx;
        r.origin.y += dy;
    }
    return out;
}

// Only the offset is rounded: 25 in 100 starts at 38. A size larger than the container sticks out
// on both sides.
NSRect VMCenterSizeInRect(NSRect container, CGFloat width, CGFloat height)
{
    return NSMakeRect(container.origin.x + round((container.size.width - width) / 2),
                      container.origin.y + round((container.size.height - height) / 2), width,
                      height);
}

namespace {

// The sort key: the integer part of x, then y; the rest of the rect only breaks ties, so
// equal sets sort alike in any order. A NaN sorts first, so any input sorts.
std::tuple<CGFloat, CGFloat, CGFloat, CGFloat, CGFloat> TopologyKey(const NSRect &r)
{
    // A NaN compares false with everything, which would break the ordering that the sort requires.
    auto ordered = [](CGFloat v) { return std::isnan(v) ? -INFINITY : v; };
    return {ordered(std::trunc(r.origin.x)), ordered(r.origin.y), ordered(r.origin.x),
            ordered(r.size.width), ordered(r.size.height)};
}

// Takes its own copy, so the caller's order stays as it was.
std::vector<NSRect> SortedTopology(std::vector<NSRect> rects)
{
    std::stable_sort(rects.begin(), rects.end(), [](const NSRect &a, const NSRect &b) {
        return TopologyKey(a) < TopologyKey(b);
    });
    return rects;
}

}  // namespace

// Equal as sets with repeats: order doesn't matter, but a rect that occurs twice in one must occur
// twice in the other.
bool VMRectArraysEqual(const std::vector<NSRect> &a, const std::vector<NSRect> &b)
{
    return a.size() == b.size() && SortedTopology(a) == SortedTopology(b);
}
