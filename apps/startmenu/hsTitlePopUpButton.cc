/*
 * Draws the pop-up as its selected title in white with a triangle directly after it, both centred
 * in height.
 */
#include "hsTitlePopUpButton.h"

#include <algorithm>

#include "hsDrawing.h"

void HSTitlePopUpButton::drawRect(NSRect)
{
    const NSRect b = bounds();
    HSFlippedDrawing flipped(b);
    NSFont *font = NSFont::boldSystemFontOfSize(12);
    const std::string title = titleOfSelectedItem();
    // The 40 keeps room for margin and triangle: in a width of 200 the text gets at most 160, so
    // the triangle ends at 189.
    const CGFloat textWidth = std::min(b.size.width - 40, HSTextWidth(title, font));
    const CGFloat th = font->lineHeight();
    HSDrawText(title, font, NSColor::whiteColor(),
               NSMakeRect(14, HSNearest((b.size.height - th) / 2) - 1, textWidth, th),
               NSLineBreakByTruncatingMiddle);
    HSFillTriangle(NSMakeRect(14 + textWidth + 7, HSNearest((b.size.height - 6) / 2), 8, 6), 0,
                   NSColor::whiteColor());
}

const NSClassInfo &HSTitlePopUpButton::Class()
{
    static const NSClassInfo info("HSTitlePopUpButton", &NSPopUpButton::Class());
    return info;
}
