/*
 * Draws the bar under the library list and its buttons as flat areas parted by one-point lines.
 * Each drawRect lets its base class paint first and then adds its line on top. A button swaps in
 * its own cell when it wakes, and that cell's drawTitle supplies the pressed look.
 */
#include "kxLibraryStatusBar.h"

#include <cmath>

#include "appKitAttributedString.h"
#include "appKitView.h"
#include "vmDrawingAdditions.h"

const NSClassInfo &KXLibraryStatusBar::Class()
{
    static const NSClassInfo info("KXLibraryStatusBar", &VMStatusBar::Class());
    return info;
}

void KXLibraryStatusBar::drawRect(NSRect dirtyRect)
{
    VMStatusBar::drawRect(dirtyRect);
    // One point short of the full height, so the last row stays as the base class drew it.
    const NSRect edge = NSMakeRect(0, 0, 1, bounds().size.height - 1);
    if (NSIntersectsRect(dirtyRect, edge)) {
        NSRectFillWithColor(edge, NSColorVMAppKitAdditions::semiDarkBorderForView(this));
    }
}

const NSClassInfo &KXLibraryStatusBarButtonCell::Class()
{
    static const NSClassInfo info("KXLibraryStatusBarButtonCell", &NSButtonCell::Class());
    return info;
}

NSAttributedString *KXLibraryStatusBarButtonCell::titleInColor(const NSAttributedString *title,
                                                               NSColor *color)
{
    // The colour goes on a copy because the caller's title is drawn again in its own colours.
    auto *copy = (new NSAttributedString)->initWithAttributedString(title);
    copy->addAttribute(NSForegroundColorAttributeName, color, 0, copy->length());
    return static_cast<NSAttributedString *>(copy->autorelease());
}

NSRect KXLibraryStatusBarButtonCell::drawTitle(NSAttributedString *title, NSRect frame,
                                               NSView *view)
{
    // Filled before the title is drawn, so that the text stays on top of the darkening.
    if (isHighlighted()) {
        NSRectFillWithColor(
            NSMakeRect(frame.origin.x - 1, frame.origin.y, frame.size.width + 2, frame.size.height),
            NSColor::colorWithCalibratedWhite(0, 0.25));
    }
    if (hasBackgroundStyles()) {
        return NSButtonCell::drawTitle(title, frame, view);
    }
    // The title's own size: the cell's without the bezel's padding.
    const NSSize size = NSCell::cellSizeForBounds(NSMakeRect(0, 0, 1e9, 1e9));
    // Rounded to whole points to keep the text sharp: a title 61 wide in a frame 100 wide at x 0
    // starts at 20, not 19.5.
    const CGFloat x = std::round(frame.origin.x + (frame.size.width - size.width) * 0.5);
    const CGFloat y = std::round(frame.origin.y + (frame.size.height - size.height) * 0.5);
    // The light copy goes first, offset by one point, and the real title then covers all but its
    // edge.
    NSDrawAttributedString(titleInColor(title, NSColor::colorWithCalibratedWhite(1, 0.7)), font(),
                           NSMakeRect(x, y + 1, size.width, size.height));
    NSDrawAttributedString(
        isEnabled() ? title : titleInColor(title, NSColor::disabledControlTextColor()), font(),
        NSMakeRect(x, y, size.width, size.height));
    return frame;
}

const NSClassInfo &KXLibraryStatusBarButton::Class()
{
    static const NSClassInfo info("KXLibraryStatusBarButton", &NSButton::Class());
    return info;
}

void KXLibraryStatusBarButton::awakeFromNib()
{
    // The old cell's settings are read before setCell replaces it, which may free it.
    NSButtonCell *old = cell();
    auto made = NSAdopt(new KXLibraryStatusBarButtonCell);
    made->initTextCell(title());
    made->setBezelStyle(old->bezelStyle());
    made->setBordered(old->isBordered());
    made->setEnabled(old->isEnabled());
    // Without this the cell's own highlighting would add to the darkening in drawTitle.
    made->setHighlightsBy(0);
    if (made->hasBackgroundStyles()) {
        made->setBackgroundStyle(NSBackgroundStyleRaised);
    }
    // The target and action are the button's own and stay with it.
    setCell(made.get());
}

void KXLibraryStatusBarButton::drawRect(NSRect dirtyRect)
{
    NSButton::drawRect(dirtyRect);
    const NSRect b = bounds();
    NSRectFillWithColor(NSMakeRect(b.origin.x + b.size.width - 1, b.origin.y, 1, b.size.height),
                        NSColorVMAppKitAdditions::darkBorderForView(this));
}
