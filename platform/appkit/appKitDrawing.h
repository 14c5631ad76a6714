// Drawing into bitmaps: a graphics context over a bitmap's pixels, drawn with cairo, with a
// stack of saved states, a compositing operation, an image interpolation and antialiasing.
// Coordinates are the bitmap's pixels with the origin at the bottom left, y up. The drawing
// reaches the bitmap's memory, in its own format, when the context is flushed or stops
// being current.
#pragma once

#include <vector>

#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitView.h"
#include "quartzCIImage.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum NSCompositingOperation : int {
    NSCompositingOperationClear = 0,
    NSCompositingOperationCopy = 1,
    NSCompositingOperationSourceOver = 2,
    NSCompositingOperationSourceAtop = 5,
    // Darkens what lies below by the source (drawn as a multiply).
    NSCompositingOperationPlusDarker = 13,
};

class NSGraphicsContext : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; the bitmap is retained. Nil when cairo cannot make the surface.
    static NSGraphicsContext *graphicsContextWithBitmapImageRep(NSBitmapImageRep *bitmap);
    // Autoreleased: draws straight into a window's pixels (rows from the top) during a draw
    // pass; nil when cairo cannot wrap them. Its user space is set by focusView.
    static NSGraphicsContext *graphicsContextWithSurface(const AppKitSurface *surface);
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
    // The colour fills and strokes use from now on (until the state is restored).
    void setColor(const NSColor *color);
    // Paints the clip with an axial shading from `start` at y0 to `end` at y1, each of red,
    // green, blue and alpha linear between them; nothing below y0 or above y1.
    void drawVerticalShading(CGFloat y0, CGFloat y1, const NSColor *start, const NSColor *end);
    // The image-processing context's drawing: the Core Image image's whole extent with its
    // bottom-left corner at the point of user space, with the compositing operation; FALSE
    // when nothing was drawn (or this is not the current context).
    bool drawCIImage(const CIImage *image, NSPoint point);
    // Writes what was drawn into the bitmap.
    void flushGraphics();
    // A window surface's context: user space becomes the view's coordinates and the clip the
    // part of the window being drawn (window coordinates), until the state is restored.
    void focusView(const NSView *view, NSRect part);

    NSBitmapImageRep *bitmap() const { return bitmap_.get(); }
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
    NSHolder<NSBitmapImageRep> bitmap_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cairo_ = nullptr;
    double windowHeight_ = 0;  // a window surface's height in pixels
    std::vector<State> state_ = {State()};
};

// A path of lines, curves and arcs with its own line width, filled, stroked or clipped to in
// the current graphics context. Arc angles are degrees counter-clockwise from the x axis.
class NSBezierPath : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSBezierPath *bezierPath();  // autoreleased, empty, line width 1
    // The ellipse inscribed in the rect, as four curves from its right end counter-clockwise
    // (autoreleased); empty for a rect without area.
    static NSBezierPath *bezierPathWithOvalInRect(NSRect rect);
    // The rect's outline from its origin counter-clockwise, closed (autoreleased).
    static NSBezierPath *bezierPathWithRect(NSRect rect);

    enum ElementKind { Move, Line, Curve, Arc, Close };
    struct Element {
        ElementKind kind;
        NSPoint point;                         // the end (the centre of an arc)
        NSPoint control1, control2;            // curves
        CGFloat radius, startAngle, endAngle;  // arcs
        bool clockwise;
    };

    void moveToPoint(NSPoint point);
    void lineToPoint(NSPoint point);
    void relativeLineToPoint(NSPoint delta);
    void curveToPoint(NSPoint end, NSPoint control1, NSPoint control2);
    // A line from the current point to the arc's start (a move when there is none), then the
    // arc.
    void appendBezierPathWithArcWithCenter(NSPoint center, CGFloat radius, CGFloat startAngle,
                                           CGFloat endAngle, bool clockwise);
    void closePath();
    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element> &elements() const { return elements_; }
    // Where the next element starts: the last end point, the end of an arc, or after a close
    // the start of its subpath.
    NSPoint currentPoint() const { return current_; }
    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) { lineWidth_ = width; }

    // In the current context; nothing without one.
    void fill() const;
    void stroke() const;
    // Intersects the context's clip with the path (until the state is restored).
    void addClip() const;
    // Replaces cairo's path with this one.
    void appendToCairo(cairo_t *cr) const;

private:
    std::vector<Element> elements_;
    NSPoint current_ = {0, 0};
    NSPoint subpathStart_ = {0, 0};
    CGFloat lineWidth_ = 1;
};

// A bitmap's pixels as premultiplied 0xAARRGGBB words, rows top first, and back.
std::vector<uint32_t> AppKitBitmapToARGB(const NSBitmapImageRep *bitmap);
void AppKitBitmapFromARGB(NSBitmapImageRep *bitmap, const std::vector<uint32_t> &argb);
