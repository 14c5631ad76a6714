/*
 * Draws a box as a one-point frame along its bounds, repainting the whole border whatever area is
 * dirty.
 */
#include "appKitBox.h"

#include <cairo.h>

#include "appKitDrawing.h"

const NSClassInfo &NSBox::Class()
{
    static const NSClassInfo info("NSBox", &NSView::Class());
    return info;
}

NSBox *NSBox::initWithCoder(NSRect frame)
{
    NSView::initWithFrame(frame);
    return this;
}

void NSBox::drawRect(NSRect)
{
    NSFrameRectWithColor(borderRect(), NSColor::controlShadowColor());
}

void NSFrameRectWithColor(NSRect rect, const NSColor *color)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr || color == nullptr || rect.size.width < 1 || rect.size.height < 1) {
        return;
    }
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    context->setColor(color);
    cairo_set_line_width(cr, 1);
    // The half-point inset keeps the stroke inside: for a 10-point side the path runs from 0.5 to
    // 9.5 and the line covers 0 to 10.
    cairo_rectangle(cr, rect.origin.x + 0.5, rect.origin.y + 0.5, rect.size.width - 1,
                    rect.size.height - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}
