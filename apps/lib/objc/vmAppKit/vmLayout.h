// Geometry of the screens and thumbnails: safe arithmetic, rectangles of an aspect ratio,
// unions and sets of rectangles, shadow margins, fitting a set of screens into a frame side
// by side or as a diagonal stack, and centring. A length is valid when it is finite and above
// 0; a rect when both sides are valid and its origin is finite.
#pragma once

#include <vector>

#include "appKitAffineTransform.h"
#include "appKitGeometry.h"

bool VMLengthIsValid(CGFloat length);
bool VMRectIsValid(NSRect rect);
// a / b and a * b, or 0 when either is no valid length.
CGFloat VMDivideOrZero(CGFloat a, CGFloat b);
CGFloat VMMultiplyOrZero(CGFloat a, CGFloat b);
// The largest rect of the ratio (width / height) centred in the rect, and the smallest one
// covering it, centred on it; not rounded; the zero rect when either is invalid.
NSRect VMRectFittingAspectRatio(NSRect rect, CGFloat ratio);
NSRect VMRectFillingAspectRatio(NSRect rect, CGFloat ratio);
// Whether the point lies in one of the rects.
bool VMPointInRects(NSPoint point, const std::vector<NSRect> &rects);
// Each rect's origin through the transform's point mapping, its size through its size mapping.
std::vector<NSRect> VMTransformRects(const NSAffineTransform &transform,
                                     const std::vector<NSRect> &rects);

// round((count - index) / count of the shadow radius that suits the frame: 0.06 of its
// smaller side, within 2 to 7 points); 0 for no count.
CGFloat VMImageCellShadowSize(NSRect frame, unsigned index, unsigned count);
inline CGFloat VMShadowInset(NSRect container, int index, int count)
{
    return count <= 0 ? 0 : VMImageCellShadowSize(container, (unsigned)index, (unsigned)count);
}
// The zero rectangle for no rects; empty rects add nothing.
NSRect VMUnionOfRects(const std::vector<NSRect> &rects);
// The union of the frames of windows or screens, the zero rect for none.
template <typename T>
NSRect VMUnionOfFrames(const std::vector<T *> &objects)
{
    std::vector<NSRect> frames;
    for (const T *object : objects) {
        frames.push_back(object->frame());
    }
    return VMUnionOfRects(frames);
}
// The rects mapped by one aspect-keeping transform that takes their union into the frame
// (less the shadow margins), centred. The zero frame stands for the union's own size at the
// origin.
std::vector<NSRect> VMImageCellTopologyLayout(NSRect frame, const std::vector<NSRect> &rects,
                                              bool hasShadow);
inline std::vector<NSRect> VMFitRectsInFrame(NSRect container, const std::vector<NSRect> &rects,
                                             bool hasShadow)
{
    return VMImageCellTopologyLayout(container, rects, hasShadow);
}
// A diagonal stack in z-order: card i (0 in front, lowest and leftmost) has the aspect of rect
// (front + i) mod count, i steps right of the left edge and count - 1 - i steps below the top;
// the step is 0.06 of the frame's smaller side, within 2 to 13 points; the stack is centred.
std::vector<NSRect> VMImageCellStackedLayout(NSRect frame, const std::vector<NSRect> &rects,
                                             unsigned frontIndex, bool hasShadow);
inline std::vector<NSRect> VMStackRectsInFrame(NSRect container, const std::vector<NSRect> &rects,
                                               unsigned front, bool hasShadow)
{
    return VMImageCellStackedLayout(container, rects, front, hasShadow);
}
// A rect of the size centred in the container, each half of the free room rounded (halves
// away from zero).
NSRect VMCenterSizeInRect(NSRect container, CGFloat width, CGFloat height);

// Whether two arrays hold the same rects in any order: both sorted by origin x, rects whose
// x has the same integer part by origin y, then compared rect by rect.
bool VMRectArraysEqual(const std::vector<NSRect> &a, const std::vector<NSRect> &b);
// The name the display topologies use for VMRectArraysEqual.
inline bool VMTopologiesAreEqual(const std::vector<NSRect> &a, const std::vector<NSRect> &b)
{
    return VMRectArraysEqual(a, b);
}
