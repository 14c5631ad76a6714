/*
 * Lays panes out in a row, draws the dividers in the gaps between them and announces each layout.
 * A size change goes to the delegate first, and adjustSubviews places the panes when there is no
 * delegate or it answers false. Drawing reads the panes' frames back, so the dividers follow
 * whichever layout was applied.
 */
#include "appKitSplitView.h"

#include <algorithm>

#include "appKitCell.h"
#include "foundationNotificationCenter.h"

const char NSSplitViewDidResizeSubviewsNotification[] = "NSSplitViewDidResizeSubviewsNotification";

const NSClassInfo &NSSplitView::Class()
{
    static const NSClassInfo info("NSSplitView", &NSView::Class());
    return info;
}

void NSSplitView::drawDividerInRect(NSRect rect)
{
    NSRectFillWithColor(rect, NSColor::controlShadowColor());
}

void NSSplitView::adjustSubviews()
{
    const NSRect b = bounds();
    const std::vector<NSView *> panes = subviews();
    CGFloat x = b.origin.x;
    for (size_t i = 0; i < panes.size(); i++) {
        const bool last = i + 1 == panes.size();
        // In bounds 300 wide, panes of 100 and 80 with dividers of 9 put a third pane at x 198
        // with width 102. When nothing is left the width is 0, not negative.
        const CGFloat width = last ? std::max<CGFloat>(0, b.origin.x + b.size.width - x)
                                   : panes[i]->frame().size.width;
        panes[i]->setFrame(NSMakeRect(x, b.origin.y, width, b.size.height));
        x += width + dividerThickness();
    }
    setNeedsDisplay(true);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSSplitViewDidResizeSubviewsNotification, this);
}

void NSSplitView::drawRect(NSRect dirtyRect)
{
    const std::vector<NSView *> panes = subviews();
    for (size_t i = 0; i + 1 < panes.size(); i++) {
        const NSRect pane = panes[i]->frame();
        const NSRect divider = NSMakeRect(pane.origin.x + pane.size.width, bounds().origin.y,
                                          dividerThickness(), bounds().size.height);
        if (NSIntersectsRect(divider, dirtyRect)) {
            drawDividerInRect(divider);
        }
    }
}

void NSSplitView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    if (delegate_ == nullptr || !delegate_->splitViewResizeSubviewsWithOldSize(this, oldSize)) {
        adjustSubviews();
        // adjustSubviews has posted the notification already, so leaving here keeps it to one post
        // per resize.
        return;
    }
    setNeedsDisplay(true);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSSplitViewDidResizeSubviewsNotification, this);
}
