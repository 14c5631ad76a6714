/*
 * Clips drawing given in a view's coordinates and writes it into the window's pixel surface. A
 * context makes itself the thread's current one while it lives and then puts back the one before
 * it, so contexts must end in the reverse order of their making. Both drawing methods convert to
 * window coordinates, intersect with the clip, round to pixel edges and turn y over, since surface
 * rows run from the top.
 */
#include "appKitGraphicsContext.h"

#include <algorithm>
#include <cmath>

#include "appKitView.h"

namespace {

thread_local AppKitGraphicsContext *current = nullptr;

// A window coordinate as a pixel edge, clamped to [0, limit].
int64 Edge(CGFloat v, uint32 limit)
{
    // Written as a negation so that NaN gives 0 too and never reaches llround.
    if (!(v > 0)) {
        return 0;
    }
    return v >= limit ? limit : std::llround(v);
}

}  // namespace

AppKitGraphicsContext::AppKitGraphicsContext(const AppKitSurface *surface, NSView *view,
                                             NSRect clip)
    : surface_(surface), view_(view), clip_(clip), previous_(current)
{
    current = this;
}

AppKitGraphicsContext::~AppKitGraphicsContext()
{
    current = previous_;
}

AppKitGraphicsContext *AppKitGraphicsContext::Current()
{
    return current;
}

NSPoint AppKitGraphicsContext::origin() const
{
    const NSPoint base = view_->convertPointToBase(view_->bounds().origin);
    // Without a surface the height counts as 0, so y is just the negated window y.
    const CGFloat height = surface_ != nullptr ? surface_->height : 0;
    return NSPoint{base.x, height - base.y};
}

void AppKitGraphicsContext::fillRect(NSRect rect, uint32 color)
{
    if (surface_ == nullptr || surface_->pixels == nullptr) {
        return;
    }
    const NSRect r = NSIntersectionRect(view_->convertRectToBase(rect), clip_);
    if (NSIsEmptyRect(r)) {
        return;
    }
    // Window coordinates grow upwards; the surface's rows run from the top.
    const uint32 h = surface_->height;
    // Edges are rounded, not sizes, so rectangles that share an edge leave no gap and no overlap.
    // With h = 100, a rectangle from y 10 to 30 fills rows 70 to 89.
    const int64 left = Edge(r.origin.x, surface_->width);
    const int64 right = Edge(r.origin.x + r.size.width, surface_->width);
    const int64 top = h - Edge(r.origin.y + r.size.height, h);
    const int64 bottom = h - Edge(r.origin.y, h);
    for (int64 y = top; y < bottom; y++) {
        uint32 *row = surface_->pixels + (size_t)y * surface_->stride;
        std::fill(row + left, row + right, color);
    }
}

void AppKitGraphicsContext::drawPixels(NSPoint point, const uint32 *pixels, uint32 width,
                                       uint32 height, uint32 stride)
{
    if (surface_ == nullptr || surface_->pixels == nullptr || pixels == nullptr) {
        return;
    }
    const NSRect placed = view_->convertRectToBase(NSMakeRect(point.x, point.y, width, height));
    const NSRect r = NSIntersectionRect(placed, clip_);
    if (NSIsEmptyRect(r)) {
        return;
    }
    const uint32 h = surface_->height;
    // Not clamped, unlike the edges below: an image placed at x = -3 must start copying at its
    // column 3 when the surface starts at 0.
    const int64 imageLeft = std::llround(placed.origin.x);
    const int64 imageTop = int64(h) - std::llround(placed.origin.y + placed.size.height);
    const int64 left = Edge(r.origin.x, surface_->width);
    const int64 right = Edge(r.origin.x + r.size.width, surface_->width);
    const int64 top = h - Edge(r.origin.y + r.size.height, h);
    const int64 bottom = h - Edge(r.origin.y, h);
    for (int64 y = top; y < bottom; y++) {
        const int64 row = y - imageTop;
        // Rounding or a scaled view can give more rows than the image has; those are left
        // untouched.
        if (row < 0 || row >= int64(height)) {
            continue;
        }
        const int64 from = std::max(left, imageLeft);
        const int64 to = std::min(right, imageLeft + int64(width));
        if (from < to) {
            std::copy(pixels + size_t(row) * stride + (from - imageLeft),
                      pixels + size_t(row) * stride + (to - imageLeft),
                      surface_->pixels + size_t(y) * surface_->stride + from);
        }
    }
}
