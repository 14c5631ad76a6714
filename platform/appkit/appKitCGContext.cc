/*
 * Carries out Core Graphics drawing calls with cairo, straight into the context's own pixels. The
 * first call that needs it makes the cairo surface and context through DrawingOf, which hangs them
 * on the CGContext with EndDrawing as the function that tears them down. Cairo has a single source
 * colour, so fill and stroke colours live in a stack of states beside cairo's own; saving and
 * restoring must move both together.
 */
#include "appKitCGContext.h"

#include <cairo.h>

#include <atomic>
#include <vector>

struct CGColor {
    std::atomic<int> references{1};
    CGFloat components[4];
};

// Components are clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0. The caller owns the first
// reference and gives it up with CGColorRelease.
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    auto *color = new CGColor;
    const CGFloat values[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; i++) {
        color->components[i] = values[i] < 0 ? 0 : values[i] > 1 ? 1 : values[i];
    }
    return color;
}

CGColorRef CGColorRetain(CGColorRef color)
{
    if (color != nullptr) {
        color->references++;
    }
    return color;
}

void CGColorRelease(CGColorRef color)
{
    // The decrement is atomic, so exactly one of several releasing threads sees 0 and deletes.
    if (color != nullptr && --color->references == 0) {
        delete color;
    }
}

const CGFloat *CGColorGetComponents(CGColorRef color)
{
    // Points into the colour itself: valid only while the colour lives, and the colour must not be
    // null.
    return color->components;
}

namespace {

struct State {
    CGFloat fill[4] = {0, 0, 0, 1};
    CGFloat stroke[4] = {0, 0, 0, 1};
};

struct Drawing {
    cairo_surface_t *surface = nullptr;
    cairo_t *cairo = nullptr;
    // Never empty: the first state is the base, and restoring stops before it.
    std::vector<State> states = {State()};
};

void EndDrawing(CGContext *c)
{
    auto *d = static_cast<Drawing *>(c->drawing);
    // The cairo context goes first, as it holds a reference to the surface. Flushing completes
    // pending drawing, and finishing cuts the surface off from the pixels even if something else
    // still refers to it.
    cairo_destroy(d->cairo);
    cairo_surface_flush(d->surface);
    cairo_surface_finish(d->surface);
    cairo_surface_destroy(d->surface);
    delete d;
    // With the pointers cleared, a later drawing call would start again with a new surface and
    // default state.
    c->drawing = nullptr;
    c->endDrawing = nullptr;
}

Drawing *DrawingOf(CGContextRef c)
{
    if (c->drawing == nullptr) {
        auto *d = new Drawing;
        d->surface = cairo_image_surface_create_for_data((unsigned char *)c->pixels,
                                                         CAIRO_FORMAT_ARGB32, c->width,
                                                         c->height, c->width * 4);
        d->cairo = cairo_create(d->surface);
        // Turns cairo's y-down space into y up: at height 100, y = 10 lands on row coordinate 100
        // - 10 = 90. The translation must come before the flip, or it would be flipped as well.
        cairo_translate(d->cairo, 0, c->height);
        cairo_scale(d->cairo, 1, -1);
        c->drawing = d;
        c->endDrawing = EndDrawing;
    }
    return static_cast<Drawing *>(c->drawing);
}

void SetColor(CGFloat (&to)[4], CGColorRef color)
{
    if (color != nullptr) {
        // The components are copied, so the caller may release the colour straight away. A null
        // colour leaves the current one in place.
        std::copy(color->components, color->components + 4, to);
    }
}

void UseColor(cairo_t *cr, const CGFloat (&rgba)[4])
{
    cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace

// The cairo context is borrowed: it stays owned by the drawing, and changes made to it show in the
// calls below.
cairo_t *AppKitCairoOfPort(CGContextRef c)
{
    return DrawingOf(c)->cairo;
}

void CGContextSaveGState(CGContextRef c)
{
    Drawing *d = DrawingOf(c);
    cairo_save(d->cairo);
    d->states.push_back(d->states.back());
}

void CGContextRestoreGState(CGContextRef c)
{
    Drawing *d = DrawingOf(c);
    // An unmatched restore is ignored. Passed on, it would put the cairo context into an error
    // state that stops all further drawing.
    if (d->states.size() > 1) {
        cairo_restore(d->cairo);
        d->states.pop_back();
    }
}

void CGContextClearRect(CGContextRef c, NSRect rect)
{
    cairo_t *cr = DrawingOf(c)->cairo;
    cairo_save(cr);
    // Without this the fill would also clear any path under construction. Cairo does not save the
    // path with its state, so that path is gone afterwards.
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    cairo_set_line_width(DrawingOf(c)->cairo, width);
}

void CGContextSetLineJoin(CGContextRef c, CGLineJoin join)
{
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                              CAIRO_LINE_JOIN_BEVEL};
    // The table is indexed by the enum value, so its order must follow CGLineJoin; the check keeps
    // other values from reading past it.
    if (join >= kCGLineJoinMiter && join <= kCGLineJoinBevel) {
        cairo_set_line_join(DrawingOf(c)->cairo, joins[join]);
    }
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap)
{
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                            CAIRO_LINE_CAP_SQUARE};
    if (cap >= kCGLineCapButt && cap <= kCGLineCapSquare) {
        cairo_set_line_cap(DrawingOf(c)->cairo, caps[cap]);
    }
}

void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color)
{
    SetColor(DrawingOf(c)->states.back().stroke, color);
}

void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color)
{
    SetColor(DrawingOf(c)->states.back().fill, color);
}

void CGContextBeginPath(CGContextRef c)
{
    cairo_new_path(DrawingOf(c)->cairo);
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    cairo_move_to(DrawingOf(c)->cairo, x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    cairo_line_to(DrawingOf(c)->cairo, x, y);
}

void CGContextAddArc(CGContextRef c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise)
{
    // The user space is y up, so cairo's increasing angles turn counter-clockwise.
    cairo_t *cr = DrawingOf(c)->cairo;
    // Cairo moves the end angle by full turns to suit the direction: from 0 to π/2 is a quarter
    // turn counter-clockwise but three quarters clockwise. A line joins the current point, if
    // there is one, to the start of the arc.
    if (clockwise != 0) {
        cairo_arc_negative(cr, x, y, radius, startAngle, endAngle);
    } else {
        cairo_arc(cr, x, y, radius, startAngle, endAngle);
    }
}

void CGContextClosePath(CGContextRef c)
{
    cairo_close_path(DrawingOf(c)->cairo);
}

void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode)
{
    Drawing *d = DrawingOf(c);
    const State &state = d->states.back();
    if (mode == kCGPathFill || mode == kCGPathEOFill || mode == kCGPathFillStroke) {
        // Set on each fill because cairo keeps the last rule. Two nested rectangles drawn in the
        // same direction leave a hole under even-odd and fill solid under winding.
        cairo_set_fill_rule(d->cairo, mode == kCGPathEOFill ? CAIRO_FILL_RULE_EVEN_ODD
                                                            : CAIRO_FILL_RULE_WINDING);
        UseColor(d->cairo, state.fill);
        // The path is preserved for the stroke, which comes second so that its inner half lies
        // over the fill.
        cairo_fill_preserve(d->cairo);
    }
    if (mode == kCGPathStroke || mode == kCGPathFillStroke) {
        UseColor(d->cairo, state.stroke);
        cairo_stroke_preserve(d->cairo);
    }
    // Drawing uses up the path, so the next shape starts empty.
    cairo_new_path(d->cairo);
}

void CGContextFlush(CGContextRef c)
{
    // Cairo may hold drawing back, so this must come before anything reads the pixels directly.
    cairo_surface_flush(DrawingOf(c)->surface);
}
