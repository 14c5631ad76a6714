/*
 * Keeps its own list of row views in step with the subviews and restacks them from the top on each
 * addition, removal or layout request. Layout leaves the rows their sizes and sets only position
 * and colour, then the view's own height.
 */
#include "duiProgressView.h"

#include <algorithm>

#include "appKitWindow.h"

const NSClassInfo &DUIProgressView::Class()
{
    static const NSClassInfo info(
        "DUIProgressView", &NSView::Class(),
        {{"doLayoutForProgressViewController:", "v@:@", [](id self, NSInvocation &inv) {
              id controller = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
              static_cast<DUIProgressView *>(self)->doLayoutForProgressViewController(controller);
              return NSArgument();
          }}});
    return info;
}

DUIProgressView::~DUIProgressView() = default;

void DUIProgressView::awakeFromNib()
{
    // Otherwise setFrameSize in doLayout would resize the rows it has just placed.
    setAutoresizesSubviews(false);
}

void DUIProgressView::didAddSubview(NSView *view)
{
    NSView::didAddSubview(view);
    rows_.emplace_back(view);
    doLayout();
}

void DUIProgressView::willRemoveSubview(NSView *view)
{
    // The row leaves the list before the layout, as it is still a subview during this call.
    auto it = std::find(rows_.begin(), rows_.end(), view);
    if (it != rows_.end()) {
        rows_.erase(it);
        doLayout();
    } else {
        doLayout();
    }
    NSView::willRemoveSubview(view);
}

void DUIProgressView::doLayoutForProgressViewController(id)
{
    doLayout();
}

NSColor *DUIProgressView::alternatingRowColor()
{
    return NSColor::colorWithCalibratedRed(0.922, 0.953, 0.996, 1);
}

void DUIProgressView::doLayout()
{
    CGFloat y = 0;
    for (size_t i = 0; i < rows_.size(); i++) {
        NSView *row = rows_[i].get();
        NSSize size = row->frame().size;
        // Rows of 32 and 48 land at 0 and 32, and the view ends 80 high; with no rows its height
        // is 0.
        row->setFrame(NSRect{{0, y}, size});
        NSColor *color = i % 2 == 0 ? NSColor::whiteColor() : alternatingRowColor();
        NSSendIfAnswered(row, "setBackgroundColor:", {NSArgument::Object(color)});
        y += size.height;
    }
    setFrameSize(NSSize{frame().size.width, y});
}
