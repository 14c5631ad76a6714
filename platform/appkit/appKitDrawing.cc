/*
 * Draws into pixels in memory with cairo, through the context that is current on the calling
 * thread. A context over a bitmap works on a premultiplied copy of its pixels, taken when the
 * context is made and converted back on a flush; one over a window surface draws straight into
 * that memory. Images and paths look up the current context when they draw and do nothing without
 * one, so it must be set first. Each context keeps a state stack beside cairo's, and the two are
 * pushed and popped together. Paths record their elements and replay them into cairo for each
 * fill, stroke or clip.
 */
#include "appKitDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// One per thread, so a context made current on one thread is not seen by drawing on another.
thread_local NSHolder<NSGraphicsContext> current;
// Contexts to go back to, innermost last; an entry is null when the save happened with no current
// context.
thread_local std::vector<NSHolder<NSGraphicsContext>> saved;

// Source-over and any value not listed come out as OVER; NSImage::drawInRect casts a plain int to
// the enum, so such values can arrive here.
cairo_operator_t OperatorOf(NSCompositingOperation operation)
{
    switch (operation) {
        case NSCompositingOperationClear:
            return CAIRO_OPERATOR_CLEAR;
        case NSCompositingOperationCopy:
            return CAIRO_OPERATOR_SOURCE;
        case NSCompositingOperationSourceAtop:
            return CAIRO_OPERATOR_ATOP;
        case NSCompositingOperationPlusDarker:
            return CAIRO_OPERATOR_MULTIPLY;
        default:
            return CAIRO_OPERATOR_OVER;
    }
}

// The state's initial interpolation, 0, takes the default branch and gives GOOD.
cairo_filter_t FilterOf(int interpolation)
{
    switch (interpolation) {
        case 1:  // none
            return CAIRO_FILTER_NEAREST;
        case 2:  // low
            return CAIRO_FILTER_BILINEAR;
        case 3:  // high
            return CAIRO_FILTER_BEST;
        default:
            return CAIRO_FILTER_GOOD;
    }
}

// Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
uint32_t Premultiplied(uint32_t c, uint32_t a)
{
    return (c * a + 127) / 255;
}

// Alpha 0 has no colour to recover and gives 0, which also avoids dividing by zero. The cap
// matters when c exceeds a: 200 at alpha 100 would give 510. A round trip can lose a step: 100 at
// alpha 128 comes back as 25564 / 128 = 199, where 200 went in.
uint32_t Unpremultiplied(uint32_t c, uint32_t a)
{
    return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
}

// A cairo image surface of the bitmap's pixels (the caller destroys it), or NULL.
cairo_surface_t *SurfaceOf(const NSBitmapImageRep *bitmap, std::vector<uint32_t> &pixels)
{
    // The surface made below reads this vector's memory without copying it, so the caller must
    // keep the vector alive and unresized until the surface is destroyed.
    pixels = AppKitBitmapToARGB(bitmap);
    const int w = (int)bitmap->pixelsWide();
    cairo_surface_t *surface = cairo_image_surface_create_for_data(
        (unsigned char *)pixels.data(), CAIRO_FORMAT_ARGB32, w, (int)bitmap->pixelsHigh(), w * 4);
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

}  // namespace

std::vector<uint32_t> AppKitBitmapToARGB(const NSBitmapImageRep *bitmap)
{
    const unsigned w = bitmap->pixelsWide(), h = bitmap->pixelsHigh();
    const unsigned format = bitmap->bitmapFormat();
    const bool first = (format & NSBitmapFormatAlphaFirst) != 0;
    const bool plain = (format & NSBitmapFormatAlphaNonpremultiplied) != 0;
    std::vector<uint32_t> out((size_t)w * h);
    for (unsigned y = 0; y < h; y++) {
        // Rows are found through bytesPerRow, since they may be padded beyond w * 4 bytes; the
        // output is packed with no gaps.
        const unsigned char *p = bitmap->bitmapBytes() + y * bitmap->bytesPerRow();
        for (unsigned x = 0; x < w; x++, p += 4) {
            const uint32_t a = first ? p[0] : p[3];
            const unsigned char *c = first ? p + 1 : p;
            uint32_t rgb[3];
            for (int i = 0; i < 3; i++) {
                // Premultiplied input is capped at its alpha, because a premultiplied component
                // above alpha is not a valid cairo pixel.
                rgb[i] = plain ? Premultiplied(c[i], a) : std::min<uint32_t>(c[i], a);
            }
            out[(size_t)y * w + x] = a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
    }
    return out;
}

// The reverse of AppKitBitmapToARGB, in the bitmap's own alpha position and format. The vector
// must hold at least width * height words, packed row after row.
void AppKitBitmapFromARGB(NSBitmapImageRep *bitmap, const std::vector<uint32_t> &argb)
{
    const unsigned w = bitmap->pixelsWide(), h = bitmap->pixelsHigh();
    const unsigned format = bitmap->bitmapFormat();
    const bool first = (format & NSBitmapFormatAlphaFirst) != 0;
    const bool plain = (format & NSBitmapFormatAlphaNonpremultiplied) != 0;
    for (unsigned y = 0; y < h; y++) {
        unsigned char *p = bitmap->bitmapBytes() + y * bitmap->bytesPerRow();
        for (unsigned x = 0; x < w; x++, p += 4) {
            const uint32_t v = argb[(size_t)y * w + x];
            const uint32_t a = v >> 24;
            unsigned char *c = first ? p + 1 : p;
            for (int i = 0; i < 3; i++) {
                // The shift binds tighter than the mask: i = 0, 1, 2 shifts by 16, 8, 0 and picks
                // red, green, blue.
                const uint32_t k = v >> (16 - 8 * i) & 0xff;
                c[i] = (unsigned char)(plain ? Unpremultiplied(k, a) : k);
            }
            (first ? p[0] : p[3]) = (unsigned char)a;
        }
    }
}

const NSClassInfo &NSGraphicsContext::Class()
{
    static const NSClassInfo info("NSGraphicsContext", &NSObject::Class());
    return info;
}

NSGraphicsContext *NSGraphicsContext::graphicsContextWithBitmapImageRep(NSBitmapImageRep *bitmap)
{
    if (bitmap == nullptr || bitmap->bitmapBytes() == nullptr) {
        return nullptr;
    }
    auto context = NSAdopt(new NSGraphicsContext);
    const int w = (int)bitmap->pixelsWide(), h = (int)bitmap->pixelsHigh();
    context->surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // The stride must be exactly w * 4, because the copy below and the one in flushGraphics treat
    // the surface as one packed run of w * h words.
    if (cairo_surface_status(context->surface_) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(context->surface_) != w * 4) {
        return nullptr;
    }
    const std::vector<uint32_t> pixels = AppKitBitmapToARGB(bitmap);
    // Cairo needs a flush before its pixels are touched directly and mark_dirty afterwards, or it
    // may go on using stale contents.
    cairo_surface_flush(context->surface_);
    std::copy(pixels.begin(), pixels.end(),
              (uint32_t *)cairo_image_surface_get_data(context->surface_));
    cairo_surface_mark_dirty(context->surface_);
    context->cairo_ = cairo_create(context->surface_);
    // Turns cairo's top-down rows into y-up user space: with h = 100, user y = 30 lands on device
    // y = 100 - 30 = 70, and y = 0 on the bottom edge.
    cairo_translate(context->cairo_, 0, h);
    cairo_scale(context->cairo_, 1, -1);
    context->bitmap_.reset(bitmap);
    // Has to follow cairo_create, since it sets the operator on the cairo context as well as in
    // the state.
    context->setCompositingOperation(NSCompositingOperationSourceOver);
    return static_cast<NSGraphicsContext *>(context.leak()->autorelease());
}

NSGraphicsContext *NSGraphicsContext::graphicsContextWithSurface(const AppKitSurface *surface)
{
    // Cairo's image surfaces go no further than 32767 pixels either way; the check also comes
    // before the casts to int.
    if (surface == nullptr || surface->pixels == nullptr || surface->width == 0 ||
        surface->height == 0 || surface->width > 32767 || surface->height > 32767) {
        return nullptr;
    }
    auto context = NSAdopt(new NSGraphicsContext);
    // The pixels are neither copied nor owned, so they must outlive the context. The surface's
    // stride counts pixels, cairo's counts bytes, hence the factor 4.
    context->surface_ = cairo_image_surface_create_for_data(
        (unsigned char *)surface->pixels, CAIRO_FORMAT_ARGB32, (int)surface->width,
        (int)surface->height, (int)surface->stride * 4);
    if (cairo_surface_status(context->surface_) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    context->cairo_ = cairo_create(context->surface_);
    // Only the height is noted here; the user space stays top-down until focusView uses it to
    // flip.
    context->windowHeight_ = surface->height;
    context->setCompositingOperation(NSCompositingOperationSourceOver);
    return static_cast<NSGraphicsContext *>(context.leak()->autorelease());
}

void NSGraphicsContext::focusView(const NSView *view, NSRect part)
{
    // Window coordinates have y up from the bottom of the pixels.
    const auto device = [this](NSPoint p) { return NSPoint{p.x, windowHeight_ - p.y}; };
    // The part is in window coordinates, so the clip is set under the identity matrix, before the
    // view's matrix is installed. Cairo keeps a clip in device space, so the later matrix change
    // does not move it.
    cairo_identity_matrix(cairo_);
    cairo_reset_clip(cairo_);
    const NSPoint a = device(part.origin);
    const NSPoint b =
        device(NSPoint{part.origin.x + part.size.width, part.origin.y + part.size.height});
    // Flipping swaps the lower and upper edges, hence min and fabs: with a window height of 600, a
    // part at y = 100 of height 50 gives 500 and 450, a rectangle from 450 down to 500.
    cairo_rectangle(cairo_, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                    std::fabs(b.y - a.y));
    cairo_clip(cairo_);
    // The view's coordinates are an affine image of the window's: its origin and unit steps.
    const NSPoint o = device(view->convertPointToBase(NSPoint{0, 0}));
    // The images of the two unit points minus that of the origin are the matrix columns, so a
    // flipped or scaled view needs no special case. An unscaled y-up view at (20, 30) in a
    // 600-high window gives o = (20, 570), x step (1, 0) and y step (0, -1).
    const NSPoint x = device(view->convertPointToBase(NSPoint{1, 0}));
    const NSPoint y = device(view->convertPointToBase(NSPoint{0, 1}));
    cairo_matrix_t m;
    cairo_matrix_init(&m, x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y);
    cairo_set_matrix(cairo_, &m);
}

NSGraphicsContext::~NSGraphicsContext()
{
    // Still null when a factory gave up on the surface before creating the cairo context.
    if (cairo_ != nullptr) {
        cairo_destroy(cairo_);
    }
    if (surface_ != nullptr) {
        cairo_surface_destroy(surface_);
    }
}

NSGraphicsContext *NSGraphicsContext::currentContext()
{
    return current.get();
}

void NSGraphicsContext::setCurrentContext(NSGraphicsContext *context)
{
    // Setting the same context again does not flush it.
    if (context == current) {
        return;
    }
    // The old context stays held here until its flush is done, and the new one is already current
    // by then.
    const NSHolder<NSGraphicsContext> old = std::move(current);
    current.reset(context);
    if (old != nullptr) {
        old->flushGraphics();
    }
}

void NSGraphicsContext::saveGraphicsState()
{
    // The null entry is pushed too, so that each restore matches its own save.
    if (current != nullptr) {
        current->saveState();
    }
    saved.push_back(current);
}

void NSGraphicsContext::restoreGraphicsState()
{
    if (saved.empty()) {
        return;
    }
    const NSHolder<NSGraphicsContext> context = std::move(saved.back());
    saved.pop_back();
    // If another context became current since the save, this flushes it, so its drawing reaches
    // its bitmap before the saved one takes over.
    setCurrentContext(context.get());
    if (context != nullptr) {
        context->restoreState();
    }
}

// Both stacks must grow together: cairo's holds the matrix, clip, colour and operator, and state_
// holds what the getters answer, including the interpolation, which cairo keeps per pattern and
// not per context.
void NSGraphicsContext::saveState()
{
    cairo_save(cairo_);
    state_.push_back(state_.back());
}

void NSGraphicsContext::restoreState()
{
    // The bottom state is never popped, so back() stays valid and cairo_restore is never called
    // without a matching save, which would put the cairo context into a lasting error state.
    if (state_.size() > 1) {
        cairo_restore(cairo_);
        state_.pop_back();
    }
}

void NSGraphicsContext::setCompositingOperation(NSCompositingOperation operation)
{
    state_.back().operation = operation;
    cairo_set_operator(cairo_, OperatorOf(operation));
}

void NSGraphicsContext::setShouldAntialias(bool on)
{
    state_.back().antialias = on;
    cairo_set_antialias(cairo_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// The colour lives only in cairo's state, so cairo_restore brings the former one back. Components
// are passed unpremultiplied, as cairo expects.
void NSGraphicsContext::setColor(const NSColor *color)
{
    cairo_set_source_rgba(cairo_, color->redComponent(), color->greenComponent(),
                          color->blueComponent(), color->alphaComponent());
}

void NSGraphicsContext::drawVerticalShading(CGFloat y0, CGFloat y1, const NSColor *start,
                                            const NSColor *end)
{
    cairo_pattern_t *shading = cairo_pattern_create_linear(0, y0, 0, y1);
    for (const auto &[at, c] : {std::pair{0.0, start}, std::pair{1.0, end}}) {
        cairo_pattern_add_color_stop_rgba(shading, at, c->redComponent(), c->greenComponent(),
                                          c->blueComponent(), c->alphaComponent());
    }
    // Without an extend the pattern is transparent outside y0 to y1, where padding would carry on
    // the end colours.
    cairo_pattern_set_extend(shading, CAIRO_EXTEND_NONE);
    // The save keeps the shading from replacing the colour that later fills and strokes use.
    cairo_save(cairo_);
    cairo_set_source(cairo_, shading);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
    cairo_pattern_destroy(shading);
}

// Rewrites each pixel of the bitmap from the surface, so bytes changed in the bitmap directly
// since the context was made are overwritten.
void NSGraphicsContext::flushGraphics()
{
    cairo_surface_flush(surface_);
    if (bitmap_ == nullptr) {
        return;  // a window's pixels, drawn in place
    }
    const auto *data = (const uint32_t *)cairo_image_surface_get_data(surface_);
    const size_t n = (size_t)bitmap_->pixelsWide() * bitmap_->pixelsHigh();
    AppKitBitmapFromARGB(bitmap_.get(), std::vector<uint32_t>(data, data + n));
}

bool NSGraphicsContext::drawCIImage(const CIImage *image, NSPoint point)
{
    // drawInRect draws into whichever context is current, so any other context has to be turned
    // down here.
    if (image == nullptr || currentContext() != this || !std::isfinite(point.x) ||
        !std::isfinite(point.y)) {
        return false;
    }
    const size_t w = image->extentWidth(), h = image->extentHeight();
    const unsigned char *rows = CGImageGetRGBAData(image->CGImage());
    // The limit bounds the copy below to 8192 * 8192 * 4 bytes, 256 MiB.
    if (rows == nullptr || w > 8192 || h > 8192) {
        return false;
    }
    NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
        unsigned(w), unsigned(h), std::vector<unsigned char>(rows, rows + w * 4 * h));
    return bitmap != nullptr && bitmap->drawInRect(NSMakeRect(point.x, point.y, w, h));
}

bool NSBitmapImageRep::drawInRect(NSRect rect) const
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes, before the
    // divisions below.
    if (context == nullptr || bytes_ == nullptr || !(rect.size.width > 0) ||
        !(rect.size.height > 0)) {
        return false;
    }
    // Backs the source surface, so it is declared here to outlive it.
    std::vector<uint32_t> pixels;
    cairo_surface_t *source = SurfaceOf(this, pixels);
    if (source == nullptr) {
        return false;
    }
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(source);
    // User space (bottom-up) to the source's top-down pixels.
    cairo_matrix_t m;
    // A pattern matrix maps user space to the source, the reverse of a drawing matrix. A 10 x 20
    // bitmap in the rect (5, 5, 20, 40) has sx = sy = 0.5: the top edge y = 45 gives -22.5 + 22.5
    // = row 0, the bottom edge y = 5 gives -2.5 + 22.5 = 20.
    const double sx = width_ / rect.size.width, sy = height_ / rect.size.height;
    cairo_matrix_init(&m, sx, 0, 0, -sy, -rect.origin.x * sx,
                      (rect.origin.y + rect.size.height) * sy);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, FilterOf(context->imageInterpolation()));
    // Padding repeats the edge pixels, so a smoothing filter does not blend the borders with
    // transparency; the clip below keeps the padding out of sight.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    cairo_surface_destroy(source);
    return true;
}

bool NSImage::drawInRect(NSRect rect, int operation, CGFloat fraction) const
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return false;
    }
    const std::vector<NSImageRep *> all = representations();
    std::vector<const NSImageRep *> reps(all.begin(), all.end());
    // An image without representations is decoded for this call; the result goes into the local
    // list only.
    if (reps.empty()) {
        if (NSBitmapImageRep *decoded =
                NSBitmapImageRep::imageRepWithImage(const_cast<NSImage *>(this))) {
            reps.push_back(decoded);
        }
    }
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    // The representation is drawn into a temporary group with plain OVER, then the group is put
    // down once, so operation and fraction apply to the finished image and not to each drawing
    // step inside it.
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    bool drawn = false;
    for (const NSImageRep *rep : reps) {
        // The first representation that manages to draw wins; the rest are not tried.
        if (rep->drawInRect(rect)) {
            drawn = true;
            break;
        }
    }
    // Popped even when nothing was drawn, to balance the push.
    cairo_pop_group_to_source(cr);
    if (drawn) {
        cairo_set_operator(cr, OperatorOf((NSCompositingOperation)operation));
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        // Limits the paint to the rect; otherwise an operator such as SOURCE or CLEAR would also
        // change pixels around it.
        cairo_clip(cr);
        cairo_paint_with_alpha(cr,
                               std::isfinite(fraction) ? std::clamp<double>(fraction, 0, 1) : 0);
    }
    cairo_restore(cr);
    return drawn;
}

const NSClassInfo &NSBezierPath::Class()
{
    static const NSClassInfo info("NSBezierPath", &NSObject::Class());
    return info;
}

NSBezierPath *NSBezierPath::bezierPath()
{
    return static_cast<NSBezierPath *>((new NSBezierPath)->autorelease());
}

NSBezierPath *NSBezierPath::bezierPathWithOvalInRect(NSRect rect)
{
    NSBezierPath *path = bezierPath();
    // Also true for NaN sizes; the caller then gets an empty path, not null.
    if (!(rect.size.width > 0) || !(rect.size.height > 0)) {
        return path;
    }
    // A quarter of a circle as one cubic curve: its control points this far along the tangents.
    const CGFloat kappa = 0.5522847498;
    const CGFloat rx = rect.size.width / 2, ry = rect.size.height / 2;
    const CGFloat cx = rect.origin.x + rx, cy = rect.origin.y + ry;
    const CGFloat kx = rx * kappa, ky = ry * kappa;
    // For the rect (0, 0, 100, 50) the path starts at (100, 25), and the first quarter ends at
    // (50, 50) with control points near (100, 38.8) and (77.6, 50).
    path->moveToPoint(NSMakePoint(cx + rx, cy));
    // The end point comes first here, while cairo_curve_to takes it last; appendToCairo reorders
    // them.
    path->curveToPoint(NSMakePoint(cx, cy + ry), NSMakePoint(cx + rx, cy + ky),
                       NSMakePoint(cx + kx, cy + ry));
    path->curveToPoint(NSMakePoint(cx - rx, cy), NSMakePoint(cx - kx, cy + ry),
                       NSMakePoint(cx - rx, cy + ky));
    path->curveToPoint(NSMakePoint(cx, cy - ry), NSMakePoint(cx - rx, cy - ky),
                       NSMakePoint(cx - kx, cy - ry));
    path->curveToPoint(NSMakePoint(cx + rx, cy), NSMakePoint(cx + kx, cy - ry),
                       NSMakePoint(cx + rx, cy - ky));
    path->closePath();
    return path;
}

NSBezierPath *NSBezierPath::bezierPathWithRect(NSRect r)
{
    NSBezierPath *path = bezierPath();
    path->moveToPoint(r.origin);
    path->lineToPoint(NSMakePoint(r.origin.x + r.size.width, r.origin.y));
    path->lineToPoint(NSMakePoint(r.origin.x + r.size.width, r.origin.y + r.size.height));
    path->lineToPoint(NSMakePoint(r.origin.x, r.origin.y + r.size.height));
    path->closePath();
    return path;
}

void NSBezierPath::moveToPoint(NSPoint point)
{
    elements_.push_back(Element{Move, point, {}, {}, 0, 0, 0, false});
    current_ = subpathStart_ = point;
}

void NSBezierPath::lineToPoint(NSPoint point)
{
    elements_.push_back(Element{Line, point, {}, {}, 0, 0, 0, false});
    current_ = point;
}

void NSBezierPath::relativeLineToPoint(NSPoint delta)
{
    // Resolved to an absolute point at once, so the recorded elements hold no relative
    // coordinates.
    lineToPoint(NSMakePoint(current_.x + delta.x, current_.y + delta.y));
}

void NSBezierPath::curveToPoint(NSPoint end, NSPoint control1, NSPoint control2)
{
    elements_.push_back(Element{Curve, end, control1, control2, 0, 0, 0, false});
    current_ = end;
}

void NSBezierPath::appendBezierPathWithArcWithCenter(NSPoint center, CGFloat radius,
                                                     CGFloat startAngle, CGFloat endAngle,
                                                     bool clockwise)
{
    // Radians serve only the end points worked out here; the element keeps degrees, which
    // appendToCairo converts.
    const CGFloat start = startAngle * M_PI / 180, end = endAngle * M_PI / 180;
    const NSPoint from =
        NSMakePoint(center.x + radius * std::cos(start), center.y + radius * std::sin(start));
    // Only an arc that opens the path starts a subpath; otherwise a line joins it to what came
    // before.
    if (elements_.empty()) {
        subpathStart_ = from;
    }
    elements_.push_back(Element{Arc, center, {}, {}, radius, startAngle, endAngle, clockwise});
    // With centre (10, 10), radius 5 and angles 0 to 90, the arc starts at (15, 10) and leaves the
    // current point at (10, 15).
    current_ = NSMakePoint(center.x + radius * std::cos(end), center.y + radius * std::sin(end));
}

void NSBezierPath::closePath()
{
    elements_.push_back(Element{Close, subpathStart_, {}, {}, 0, 0, 0, false});
    // Cairo's current point also returns to the subpath's start on a close, so both agree on where
    // the next element begins.
    current_ = subpathStart_;
}

void NSBezierPath::appendToCairo(cairo_t *cr) const
{
    // Drops any path left in the context, which would otherwise be drawn along with this one.
    // Points go through the matrix in force now, so one path can be replayed under different
    // views.
    cairo_new_path(cr);
    for (const Element &e : elements_) {
        switch (e.kind) {
            case Move:
                cairo_move_to(cr, e.point.x, e.point.y);
                break;
            case Line:
                cairo_line_to(cr, e.point.x, e.point.y);
                break;
            case Curve:
                cairo_curve_to(cr, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                               e.point.x, e.point.y);
                break;
            case Arc:
                // User space is y up, so increasing angles turn counter-clockwise.
                (e.clockwise ? cairo_arc_negative : cairo_arc)(cr, e.point.x, e.point.y, e.radius,
                                                               e.startAngle * M_PI / 180,
                                                               e.endAngle * M_PI / 180);
                break;
            case Close:
                cairo_close_path(cr);
                break;
        }
    }
}

void NSBezierPath::fill() const
{
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        appendToCairo(context->cairo());
        // Filling uses up cairo's copy of the path, but elements_ is untouched and the path can be
        // drawn again.
        cairo_fill(context->cairo());
    }
}

void NSBezierPath::stroke() const
{
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        appendToCairo(context->cairo());
        // The width is in user space units, so the matrix at the time of the stroke scales it.
        cairo_set_line_width(context->cairo(), lineWidth_);
        cairo_stroke(context->cairo());
    }
}

void NSBezierPath::addClip() const
{
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        appendToCairo(context->cairo());
        // A clip can only shrink, so callers save the state first to get the old one back. An
        // empty path leaves nothing to draw in.
        cairo_clip(context->cairo());
    }
}
