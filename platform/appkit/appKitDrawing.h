// Drawing into bitmaps: a graphics context over a bitmap's pixels, drawn with cairo, with a
// stack of saved states, a compositing operation, an image interpolation and antialiasing.
// Coordinates are the bitmap's pixels with the origin at the bottom left, y up. The drawing
// reaches the bitmap's memory, in its own format, when the context is flushed or stops
// being current.
#pragma once

#include <vector>

#include "appKitBitmapImageRep.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum NSCompositingOperation : int {
    NSCompositingOperationClear = 0,
    NSCompositingOperationCopy = 1,
    NSCompositingOperationSourceOver = 2,
    NSCompositingOperationSourceAtop = 5,
};

class NSGraphicsContext : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; the bitmap is retained. Nil when cairo cannot make the surface.
    static NSGraphicsContext *graphicsContextWithBitmapImageRep(NSBitmapImageRep *bitmap);
    // The calling thread's current context (not retained for the caller), or nil.
    static NSGraphicsContext *currentContext();
    // Flushes the context that stops being current; the new one is retained while current.
    static void setCurrentContext(NSGraphicsContext *context);
    static void saveGraphicsState();
    static void restoreGraphicsState();

    void saveState();
    void restoreState();
    NSCompositingOperation compositingOperation() const { return state_.back().operation; }
    void setCompositingOperation(NSCompositingOperation operation);
    int imageInterpolation() const { return state_.back().interpolation; }
    void setImageInterpolation(int interpolation) { state_.back().interpolation = interpolation; }
    bool shouldAntialias() const { return state_.back().antialias; }
    void setShouldAntialias(bool on);
    // Writes what was drawn into the bitmap.
    void flushGraphics();

    NSBitmapImageRep *bitmap() const { return bitmap_; }
    // The cairo context, its user space set to the bitmap's bottom-up pixels.
    cairo_t *cairo() const { return cairo_; }

protected:
    ~NSGraphicsContext() override;

private:
    struct State {
        NSCompositingOperation operation = NSCompositingOperationSourceOver;
        int interpolation = 0;
        bool antialias = true;
    };
    NSBitmapImageRep *bitmap_ = nullptr;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cairo_ = nullptr;
    std::vector<State> state_ = {State()};
};

// A bitmap's pixels as premultiplied 0xAARRGGBB words, rows top first, and back.
std::vector<uint32_t> AppKitBitmapToARGB(const NSBitmapImageRep *bitmap);
void AppKitBitmapFromARGB(NSBitmapImageRep *bitmap, const std::vector<uint32_t> &argb);
