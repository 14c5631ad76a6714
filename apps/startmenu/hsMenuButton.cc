/*
 * Lays out and paints one menu row by hand in place of the button's normal look. The setters here
 * store a value and ask for a redraw; drawRect then works out the row anew from style_,
 * indentation_, the highlight flags and curMenuItem(). MetricsOfStyle feeds both preferredHeight,
 * which a column uses to stack its rows, and drawRect, so the two must go on sharing it. Scroll
 * rows also act as mouse sensors, sending their action when the mouse-over mark is set or cleared.
 */
#include "hsMenuButton.h"

#include <cairo.h>

#include <algorithm>

#include "appKitDrawing.h"
#include "hsDrawing.h"
#include "quartzEventSource.h"
#include "vmDrawingAdditions.h"
#include "vmImageAdditions.h"
#include "vmLayout.h"

namespace {

// Each nesting level indents the content by this much.
const CGFloat kIndentPerLevel = 18;
const CGFloat kFontSize = 12;

// Scroll rows carry no item: they show just a triangle and report mouse-over through their action.
bool IsScrollStyle(int style)
{
    return style == HSMenuStyleScrollUp || style == HSMenuStyleScrollDown;
}

// Draws the image upright (it is meant for flipped views) into the rect of the flipped row.
void DrawIcon(NSImage *icon, NSRect rect)
{
    // Without a current context there is nothing to draw into, and the cairo calls below would
    // have no target.
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    // Interpolation belongs to the shared context, so it is put back at the end; otherwise later
    // drawing would inherit it.
    const int interpolation = context->imageInterpolation();
    context->setImageInterpolation(NSImageInterpolationHigh);
    cairo_t *cr = context->cairo();
    cairo_save(cr);
    // Mirrors the drawing about the rect's own middle, so the icon turns over but stays in place.
    // For y 2 and height 16 the shift is 20, so the edge at 2 lands on 18 and the edge at 18 on 2.
    cairo_translate(cr, 0, 2 * rect.origin.y + rect.size.height);
    cairo_scale(cr, 1, -1);
    icon->drawInRect(rect, NSCompositingOperationSourceOver, 1);
    cairo_restore(cr);
    context->setImageInterpolation(interpolation);
}

}  // namespace

HSMenuButton *HSMenuButton::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // drawRect paints the whole row, so the button's own border must stay off.
    setBordered(false);
    return this;
}

HSMenuButton::Metrics HSMenuButton::MetricsOfStyle(int style)
{
    // The values follow the field order of Metrics: icon size, icon gap, left margin, row height,
    // separator height. The default serves numbers outside the enum, which style_ can hold because
    // it is a plain int.
    switch (style) {
        case HSMenuStyleLeftPane:
            return {16, 4, 14, 20, 16};
        case HSMenuStyleLargeIcons:
            return {32, 8, 8, 40, 10};
        case HSMenuStyleList:
        case HSMenuStyleBack:
        case HSMenuStyleAllPrograms:
            return {16, 4, 8, 20, 10};
        case HSMenuStyleScrollUp:
        case HSMenuStyleScrollDown:
            return {16, 4, 8, 20, 16};
        default:
            return {16, 4, 8, 20, 20};
    }
}

std::string HSMenuButton::StateMark(int state)
{
    return state == 0 ? "" : state == 1 ? "\xE2\x9C\x93" : "-";
}

void HSMenuButton::setMenuItem(HSMenuItem *item)
{
    menuItem_.reset(item);
    // Only the row's own item is tested here. The alternate item's enabled flag plays no part, so
    // pressing Option does not change whether the row can be used. A null item leaves the row
    // enabled, which the scroll rows need to light up.
    const bool inert =
        item != nullptr && (!item->enabled() || item->isSeparator() || item->isFlexibleSpace());
    setEnabled(!inert);
    setTitle(title());
    setNeedsDisplay(true);
}

void HSMenuButton::setHighlighted(bool on)
{
    highlighted_ = on;
    setNeedsDisplay(true);
}

void HSMenuButton::setHasMouseOver(bool on)
{
    // The mark must be stored before the action goes out, because the column's onScrollButton
    // reads hasMouseOver() to choose between starting and stopping.
    hasMouseOver_ = on;
    setNeedsDisplay(true);
    if (IsScrollStyle(style_) && target() != nullptr && action() != nullptr) {
        NSSend(target(), action(), this);
    }
}

void HSMenuButton::setIndentation(int level)
{
    indentation_ = level;
    setNeedsDisplay(true);
}

HSMenuItem *HSMenuButton::curMenuItem() const
{
    // The key state is read at each call and not cached, so a row already on screen changes to its
    // alternate only when something redraws it.
    HSMenuItem *item = menuItem_.get();
    if (item != nullptr && item->altMenuItem() != nullptr &&
        (CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState) &
         kCGEventFlagMaskAlternate) != 0) {
        return item->altMenuItem();
    }
    return item;
}

std::string HSMenuButton::title() const
{
    HSMenuItem *item = curMenuItem();
    if (item == nullptr) {
        return stringValue();
    }
    return item->title() != nullptr ? item->title()->UTF8String() : std::string();
}

CGFloat HSMenuButton::preferredHeight() const
{
    const Metrics metrics = MetricsOfStyle(style_);
    // Left pane and scroll rows take their height from their own item, so Option cannot change it.
    // In the other styles an alternate that is a separator does: a list row goes from 20 to 10. A
    // flexible space reports the normal row height; the column decides its real one.
    const bool byOwnItem = style_ == HSMenuStyleLeftPane || IsScrollStyle(style_);
    HSMenuItem *item = byOwnItem ? menuItem_.get() : curMenuItem();
    return item != nullptr && item->isSeparator() ? metrics.separatorHeight : metrics.rowHeight;
}

bool HSMenuButton::highlightedLook() const
{
    // A disabled row stays unlit even while one of its marks is set.
    return isEnabled() && (highlighted_ || hasMouseOver_);
}

void HSMenuButton::drawRect(NSRect)
{
    const NSRect b = bounds();
    const CGFloat x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    const Metrics metrics = MetricsOfStyle(style_);
    const CGFloat indent = kIndentPerLevel * indentation_;
    HSMenuItem *item = curMenuItem();
    // Lives until the method returns, so all the drawing below, early returns included, uses y
    // growing downwards.
    HSFlippedDrawing flipped(b);

    if (item != nullptr && item->isSeparator()) {
        // Other styles leave a separator row blank, so there it is just a gap of separatorHeight.
        if (style_ == HSMenuStyleList || style_ == HSMenuStyleLargeIcons) {
            const CGFloat ySep = HSNearest(y + h / 2) - 1;
            HSFillRect(NSMakeRect(x, ySep, w, 1), NSColor::colorWithCalibratedWhite(0.7, 0.5));
            HSFillRect(NSMakeRect(x, ySep + 1, w, 1), NSColor::colorWithCalibratedWhite(1, 0.4));
        }
        return;
    }
    if (item != nullptr && item->isFlexibleSpace()) {
        return;
    }
    const bool lit = highlightedLook();
    if (lit) {
        const bool graphite = HSGraphiteColorVariant();
        NSColor *start = graphite ? HSColor255(106, 114, 122, 1) : HSColor255(81, 112, 246, 1);
        NSColor *end = graphite ? HSColor255(85, 94, 105, 1) : HSColor255(26, 67, 243, 1);
        // The clip to the row is undone by the restore below, so it limits the gradient but not
        // the edge lines, icon and text that follow.
        NSGraphicsContext::saveGraphicsState();
        if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
            cairo_rectangle(context->cairo(), x, y, w, h);
            cairo_clip(context->cairo());
        }
        NSBezierPathVMAppKitAdditions::linearGradientFill(b, start, end);
        NSGraphicsContext::restoreGraphicsState();
        HSFillRect(NSMakeRect(x, y, w, 1), NSColorVMAppKitAdditions::blackWithAlpha(0.1));
        HSFillRect(NSMakeRect(x, h - 1, w, 1), NSColorVMAppKitAdditions::blackWithAlpha(0.15));
    }
    if (IsScrollStyle(style_)) {
        HSFillTriangle(VMCenterSizeInRect(b, 10, 8), style_ == HSMenuStyleScrollUp ? 1 : 0,
                       NSColor::colorWithCalibratedWhite(lit ? 1 : 0.4, 1));
        return;
    }

    NSColor *textColor = lit           ? NSColor::whiteColor()
                         : isEnabled() ? NSColor::colorWithCalibratedWhite(0, 1)
                         : style_ == HSMenuStyleLeftPane
                             ? NSColor::colorWithCalibratedWhite(0.2, 1)
                             : NSColor::colorWithCalibratedWhite(0.55, 1);
    NSFont *font = NSFont::systemFontOfSize(kFontSize);

    const bool triangle = style_ == HSMenuStyleBack || style_ == HSMenuStyleAllPrograms ||
                          (item != nullptr && item->submenu() != nullptr && !item->hideTriangle());
    // One sibling with a state is enough to indent every row of that folder, so that marked and
    // unmarked titles line up.
    const bool markColumn = style_ != HSMenuStyleLeftPane && item != nullptr &&
                            item->parent() != nullptr && item->parent()->submenuHasCheckmark();
    // Text normally stops 11 short of the right edge. A triangle or mark column takes 15 more: on
    // the left for Back rows and marks, on the right for a plain submenu triangle. Take a list row
    // 200 wide at indentation 1: with a mark column the text starts at 15 + 18 + 8 = 41 and is 174
    // - 18 - 8 = 148 wide, ending at 189. With just a submenu triangle it starts at 26 and ends at
    // 174, leaving 181 to 189 for the triangle.
    CGFloat budget = w - 11, start = x;
    if (triangle || markColumn) {
        budget = w - 26;
        start = style_ == HSMenuStyleBack || markColumn ? x + 15 : x;
    }
    CGFloat textX = start + indent + metrics.leftMargin;
    CGFloat textWidth = budget - indent - metrics.leftMargin;
    const CGFloat th = font->lineHeight();

    if (item != nullptr && item->itemState() != 0) {
        const std::string mark = StateMark(item->itemState());
        const CGFloat mw = HSTextWidth(mark, font);
        // The mark goes left of the text start and ends iconGap before it, so textX must not yet
        // include the icon's width.
        const NSRect column = NSMakeRect(textX - metrics.iconGap - mw, y, mw, h);
        HSDrawText(mark, font, textColor, VMCenterSizeInRect(column, mw, th),
                   NSLineBreakByTruncatingTail);
    }
    if (style_ != HSMenuStyleLeftPane && item != nullptr) {
        if (NSImage *icon = item->icon()) {
            const NSRect square = NSMakeRect(textX, HSNearest((h - metrics.iconSize) / 2),
                                             metrics.iconSize, metrics.iconSize);
            // An image of height 0 gives ratio 0 instead of a division by zero.
            const CGFloat ratio = VMDivideOrZero(icon->size().width, icon->size().height);
            DrawIcon(icon, VMRectFittingAspectRatio(square, ratio));
            // The title moves right by what it loses in width, so its right limit stays put; in a
            // list row that is 16 + 4 = 20.
            textX += metrics.iconSize + metrics.iconGap;
            textWidth -= metrics.iconSize + metrics.iconGap;
        }
    }
    const std::string text = title();
    HSDrawText(text, font, textColor, NSMakeRect(textX, HSNearest((h - th) / 2), textWidth, th),
               NSLineBreakByTruncatingTail);

    if (triangle) {
        const CGFloat ty = HSNearest((h - 10) / 2);
        NSColor *color = NSColor::colorWithCalibratedWhite(
            lit ? 1 : (style_ == HSMenuStyleLeftPane ? 0.25 : 0.4), 1);
        // The All Programs triangle follows the visible text, so the title is measured after
        // truncation; the full width could push the triangle off the row.
        const CGFloat shown =
            HSTextWidth(NSTruncatedLine(text, font, textWidth, NSLineBreakByTruncatingTail), font);
        if (style_ == HSMenuStyleAllPrograms) {
            HSFillTriangle(NSMakeRect(textX + shown + 7, ty, 8, 10), 3, color);
        } else if (style_ == HSMenuStyleBack) {
            HSFillTriangle(NSMakeRect(metrics.leftMargin, ty, 8, 10), 2, color);
        } else {
            HSFillTriangle(NSMakeRect(w - 8 - 11, ty, 8, 10), 3, color);
        }
    }
}

const NSClassInfo &HSMenuButton::Class()
{
    static const NSClassInfo info("HSMenuButton", &NSButton::Class());
    return info;
}
