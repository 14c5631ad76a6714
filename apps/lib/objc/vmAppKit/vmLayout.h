// Geometry of the screens and thumbnails: shadow margins, fitting a set of screens into a
// frame side by side or as a diagonal stack, and centring.
#pragma once

#include <vector>

#include "appKitGeometry.h"

// (count - index) / count of the shadow radius that suits the container (2 to 7 points).
CGFloat VMShadowInset(NSRect container, int index, int count);
// The zero rectangle for no rects; empty rects add nothing.
NSRect VMUnionOfRects(const std::vector<NSRect> &rects);
// The largest rect of the aspect of `aspect` that fits `box`, at the origin; zero when
// either has no area.
NSRect VMRectFittingAspectRatio(NSSize box, NSSize aspect);
// The rects mapped by one aspect-keeping transform that takes their union into the container
// (less the shadow margins), centred. The zero container stands for the union's own size at
// the origin.
std::vector<NSRect> VMFitRectsInFrame(NSRect container, const std::vector<NSRect> &rects,
                                      bool hasShadow);
// A diagonal stack: result i belongs to rect (front + i) mod count, i steps right of the
// left edge and count - 1 - i steps below the top; the stack is centred.
std::vector<NSRect> VMStackRectsInFrame(NSRect container, const std::vector<NSRect> &rects,
                                        unsigned front, bool hasShadow);
// A rect of the size centred in the container, each half of the free room rounded (halves
// away from zero).
NSRect VMCenterSizeInRect(NSRect container, CGFloat width, CGFloat height);

// Whether two topologies hold the same rects in any order: both sorted by origin x, rects whose
// x has the same integer part by origin y, then compared rect by rect.
bool VMTopologiesAreEqual(const std::vector<NSRect> &a, const std::vector<NSRect> &b);
