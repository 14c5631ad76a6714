/*
 * Keeps a list of tabs, shows the selected one's view as a subview, and draws and hit-tests the
 * strip of tabs along the top. Clicks and selections by identifier lead to selectTabViewItem,
 * which consults the delegate and leaves the swap of views to show. The geometry is worked out
 * from the bounds, type and labels on each call, so layout, drawing and clicks agree without
 * stored positions.
 */
#include "appKitTabView.h"

#include <algorithm>
#include <cmath>

#include "appKitCell.h"
#include "appKitWindow.h"

const NSClassInfo &NSTabViewItem::Class()
{
    static const NSClassInfo info("NSTabViewItem", &NSObject::Class());
    return info;
}

NSTabViewItem *NSTabViewItem::initWithIdentifier(const std::string &identifier)
{
    identifier_ = identifier;
    return this;
}

NSTabViewItem::~NSTabViewItem() {}

void NSTabViewItem::setView(NSView *view)
{
    view_.reset(view);
}

const NSClassInfo &NSTabView::Class()
{
    static const NSClassInfo info("NSTabView", &NSView::Class());
    return info;
}

NSTabView::~NSTabView() {}

void NSTabView::addTabViewItem(NSTabViewItem *item)
{
    if (item == nullptr) {
        return;
    }
    items_.emplace_back(item);
    // The first item goes straight to show, so the delegate hears nothing of it.
    if (selected_ == nullptr) {
        show(item);
    }
}

long NSTabView::indexOfTabViewItemWithIdentifier(const std::string &identifier) const
{
    // With duplicate identifiers the earliest item wins.
    for (size_t i = 0; i < items_.size(); i++) {
        if (items_[i]->identifier() == identifier) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void NSTabView::selectTabViewItem(NSTabViewItem *item)
{
    // selected_ is a bare pointer kept alive by the list, so an item outside the list must not get
    // into it.
    if (item == nullptr || item == selected_ ||
        std::find(items_.begin(), items_.end(), item) == items_.end()) {
        return;
    }
    // The delegate may drop the item or this view while it is asked.
    const NSHolder<NSTabView> self(this);
    const NSHolder<NSTabViewItem> held(item);
    const std::vector<NSArgument> arguments = {NSArgument::Object(this), NSArgument::Object(item)};
    // Preset to yes, for a delegate that does not answer the question.
    NSArgument allowed = NSArgument::Integer(1);
    NSSendIfAnswered(delegate_, "tabView:shouldSelectTabViewItem:", arguments, &allowed);
    // Searched again because the delegate has run in between: the holder keeps the item alive, but
    // not in the list.
    if (allowed.integer == 0 || std::find(items_.begin(), items_.end(), item) == items_.end()) {
        return;
    }
    NSSendIfAnswered(delegate_, "tabView:willSelectTabViewItem:", arguments);
    show(item);
    NSSendIfAnswered(delegate_, "tabView:didSelectTabViewItem:", arguments);
}

void NSTabView::selectTabViewItemWithIdentifier(const std::string &identifier)
{
    const long index = indexOfTabViewItemWithIdentifier(identifier);
    if (index >= 0) {
        selectTabViewItem(items_[index].get());
    }
}

void NSTabView::setTabViewType(NSTabViewType type)
{
    if (type == type_) {
        return;
    }
    type_ = type;
    if (selected_ != nullptr && selected_->view() != nullptr) {
        selected_->view()->setFrame(contentRect());
    }
    setNeedsDisplay(true);
}

void NSTabView::show(NSTabViewItem *item)
{
    // The old view leaves before the new one enters, which also lets two items share one view.
    if (selected_ != nullptr && selected_->view() != nullptr) {
        selected_->view()->removeFromSuperview();
    }
    selected_ = item;
    if (NSView *view = item->view()) {
        view->setFrame(contentRect());
        addSubview(view);
    }
    setNeedsDisplay(true);
}

void NSTabView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    // The base class resizes the subviews first; the selected view's frame is then set outright,
    // so contentRect has the last word.
    NSView::resizeSubviewsWithOldSize(oldSize);
    if (selected_ != nullptr && selected_->view() != nullptr) {
        selected_->view()->setFrame(contentRect());
    }
}

NSRect NSTabView::contentRect() const
{
    const NSRect b = bounds();
    // Capped at the view's height so that the content height cannot go negative: a view 10 high
    // gets a strip of 10 and content of 0.
    const CGFloat strip = showsTabs() ? std::min(kTabHeight, b.size.height) : 0;
    return NSMakeRect(b.origin.x, isFlipped() ? b.origin.y + strip : b.origin.y, b.size.width,
                      b.size.height - strip);
}

namespace {

NSFont *TabFont()
{
    return NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSSmallControlSize));
}

const CGFloat kTabMargin = 12;

}  // namespace

NSRect NSTabView::rectOfTabAtIndex(long index) const
{
    if (!showsTabs() || index < 0 || index >= long(items_.size())) {
        return NSRect{};
    }
    std::vector<CGFloat> widths;
    CGFloat total = 0;
    for (const NSHolder<NSTabViewItem> &item : items_) {
        // Rounded up with a margin on both sides: a label 40.3 wide gives a tab of 65.
        widths.push_back(std::ceil(NSTextMeasure(item->label(), TabFont(), 1e9).width) +
                         2 * kTabMargin);
        total += widths.back();
    }
    const NSRect b = bounds();
    // Tabs totalling 130 in a view 200 wide start 35 in. Tabs wider than the view start at its
    // left edge and run over on the right.
    CGFloat x = b.origin.x + std::max<CGFloat>(0, std::floor((b.size.width - total) / 2));
    for (long i = 0; i < index; i++) {
        x += widths[size_t(i)];
    }
    const CGFloat strip = std::min(kTabHeight, b.size.height);
    return NSMakeRect(x, isFlipped() ? b.origin.y : NSMaxY(b) - strip, widths[size_t(index)],
                      strip);
}

void NSTabView::drawRect(NSRect)
{
    for (long i = 0; showsTabs() && i < long(items_.size()); i++) {
        const NSRect tab = rectOfTabAtIndex(i);
        const bool selected = items_[size_t(i)] == selected_;
        NSRectFillWithColor(tab, NSColor::colorWithCalibratedWhite(0.55, 1));
        // Filling one point inside the darker rectangle leaves that rectangle as the tab's border.
        NSRectFillWithColor(NSInsetRect(tab, 1, 1),
                            NSColor::colorWithCalibratedWhite(selected ? 1 : 0.86, 1));
        auto *label = static_cast<NSAttributedString *>(
            (new NSAttributedString)->initWithString(items_[size_t(i)]->label())->autorelease());
        const CGFloat line = TabFont()->lineHeight();
        NSDrawAttributedString(label, TabFont(),
                               NSMakeRect(tab.origin.x, tab.origin.y + (tab.size.height - line) / 2,
                                          tab.size.width, line),
                               true);
    }
}

void NSTabView::mouseDown(NSEvent *event)
{
    const NSPoint at = convertPointFromBase(event->locationInWindow());
    for (long i = 0; showsTabs() && i < long(items_.size()); i++) {
        if (NSPointInRect(at, rectOfTabAtIndex(i))) {
            selectTabViewItem(items_[size_t(i)].get());
            // The delegate may have changed the items or dropped this view during the selection,
            // so neither is touched again.
            return;
        }
    }
    NSView::mouseDown(event);
}
