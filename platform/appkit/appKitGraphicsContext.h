// The context a view draws into during a draw pass: the window's surface and where the view
// lies in it. Current only inside drawRect; a pass without a surface (displayIfNeeded) has a
// context that fills nothing.
#pragma once

#include "appKitBackend.h"

class NSView;

class AppKitGraphicsContext {
public:
    AppKitGraphicsContext(const AppKitSurface *surface, NSView *view, NSRect clip);
    ~AppKitGraphicsContext();
    AppKitGraphicsContext(const AppKitGraphicsContext &) = delete;
    AppKitGraphicsContext &operator=(const AppKitGraphicsContext &) = delete;

    // The context of the drawRect running on this thread, or NULL.
    static AppKitGraphicsContext *Current();

    // The pixels drawn into; NULL when the pass has none.
    const AppKitSurface *surface() const { return surface_; }
    // The view's bounds origin in the surface's pixels (x from the left, y from the top).
    NSPoint origin() const;
    // Fills a rectangle of the view's coordinates with a 0xAARRGGBB colour, within the part of
    // the window being drawn.
    void fillRect(NSRect rect, uint32 color);
    // Copies an image of width x height 0xAARRGGBB pixels, its rows from the top, one pixel a
    // point onto the rectangle of that size at point of the view's coordinates, its first row
    // at the rectangle's top as shown, within the part of the window being drawn.
    void drawPixels(NSPoint point, const uint32 *pixels, uint32 width, uint32 height,
                    uint32 stride);

private:
    const AppKitSurface *surface_;
    NSView *view_;
    NSRect clip_;  // window coordinates
    AppKitGraphicsContext *previous_;
};
