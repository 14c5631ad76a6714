#include "hsDrawing.h"

#include <cairo.h>

#include <cmath>
#include <vector>

#include "appKitCell.h"
#include "appKitAttributedString.h"
#include "foundationUserDefaults.h"
#include "vmDrawingAdditions.h"

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";

// The characters of UTF-8 text, each as its bytes.
std::vector<std::string> Characters(const std::string &text)
{
    std::vector<std::string> chars;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80 && !chars.empty()) {
            chars.back() += (char)c;
        } else {
            chars.emplace_back(1, (char)c);
        }
    }
    return chars;
}

std::string Join(const std::vector<std::string> &chars, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; i++) {
        text += chars[i];
    }
    return text;
}

}  // namespace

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
    return (CGFloat)Characters(text).size() * font->advance();
}

std::string HSTruncatedText(const std::string &text, NSFont *font, CGFloat width,
                            HSTruncation truncation)
{
    const std::vector<std::string> chars = Characters(text);
    const CGFloat advance = font->advance();
    if ((CGFloat)chars.size() * advance <= width) {
        return text;
    }
    // Room for the ellipsis and as many characters as fit beside it.
    const CGFloat room = std::floor(width / advance) - 1;
    const size_t keep = std::isfinite(room) && room > 0 ? (size_t)room : 0;
    if (truncation == HSTruncateTail) {
        return Join(chars, 0, keep) + kEllipsis;
    }
    const size_t head = (keep + 1) / 2, tail = keep - head;
    return Join(chars, 0, head) + kEllipsis + Join(chars, chars.size() - tail, chars.size());
}

void HSDrawText(const std::string &text, NSFont *font, NSColor *color, NSRect rect,
                HSTruncation truncation)
{
    const std::string shown = HSTruncatedText(text, font, rect.size.width, truncation);
    auto *string = (new NSAttributedString)->initWithString(shown);
    string->addAttribute(NSForegroundColorAttributeName, color, 0, string->length());
    rect.size.width = std::max(rect.size.width, HSTextWidth(shown, font));
    NSDrawAttributedString(string, font, rect);
    string->release();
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
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        cairo_ = context->cairo();
        cairo_save(cairo_);
        cairo_translate(cairo_, 0, 2 * bounds.origin.y + bounds.size.height);
        cairo_scale(cairo_, 1, -1);
    }
}

HSFlippedDrawing::~HSFlippedDrawing()
{
    if (cairo_ != nullptr) {
        cairo_restore(cairo_);
    }
}
