#include "hsDrawing.h"

#include <cairo.h>

#include <cmath>
#include <vector>

#include "appKitCell.h"
#include "appKitAttributedString.h"
#include "foundationUserDefaults.h"
#include "vmDrawingAdditions.h"

CGFloat HSNearest(CGFloat v)
{
    return std::round(v);
}

bool HSGraphiteColorVariant()
{
    auto *value = dynamic_cast<NSNumber *>(
        NSUserDefaults::standardUserDefaults()->objectForKey("AppleAquaColorVariant"));
    return value != nullptr && value->intValue() == 6;
}

NSColor *HSColor255(int red, int green, int blue, CGFloat alpha)
{
    return NSColor::colorWithCalibratedRed(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

CGFloat HSTextWidth(const std::string &text, NSFont *font)
{
    return NSTextWidth(text, font);
}

void HSDrawText(const std::string &text, NSFont *font, NSColor *color, NSRect rect,
                int lineBreakMode)
{
    NSHolder<NSAttributedString> string = NSAdopt((new NSAttributedString)->initWithString(text));
    string->addAttribute(NSForegroundColorAttributeName, color, 0, string->length());
    // Not even the ellipsis fits: it shows whole.
    rect.size.width = std::max(rect.size.width, font->advance());
    NSDrawAttributedString(string.get(), font, rect, false, lineBreakMode);
}

namespace {

void PaintPath(const NSBezierPath *path, const NSColor *color, bool fill)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr || path == nullptr) {
        return;
    }
    NSGraphicsContext::saveGraphicsState();
    context->setCompositingOperation(NSCompositingOperationSourceOver);
    context->setColor(color);
    if (fill) {
        path->fill();
    } else {
        path->stroke();
    }
    NSGraphicsContext::restoreGraphicsState();
}

}  // namespace

void HSFillPath(const NSBezierPath *path, const NSColor *color)
{
    PaintPath(path, color, true);
}

void HSStrokePath(const NSBezierPath *path, const NSColor *color)
{
    PaintPath(path, color, false);
}

void HSFillTriangle(NSRect rect, int direction, NSColor *color)
{
    HSFillPath(NSBezierPathVMAppKitAdditions::arrowInRect(rect, direction), color);
}

void HSFillRect(NSRect rect, NSColor *color)
{
    NSRectFillWithColor(rect, color);
}

HSFlippedDrawing::HSFlippedDrawing(NSRect bounds)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    // A window's draw pass has already focused the context on the flipped view; a bare
    // bitmap's context still has y growing upwards.
    cairo_matrix_t m;
    cairo_get_matrix(context->cairo(), &m);
    if (m.yy > 0) {
        return;
    }
    cairo_ = context->cairo();
    cairo_save(cairo_);
    cairo_translate(cairo_, 0, 2 * bounds.origin.y + bounds.size.height);
    cairo_scale(cairo_, 1, -1);
}

HSFlippedDrawing::~HSFlippedDrawing()
{
    if (cairo_ != nullptr) {
        cairo_restore(cairo_);
    }
}
