// Tab views: the items (label, identifier and view of one tab) and the view that shows the
// selected item's view.
#pragma once

#include <string>
#include <vector>

#include "appKitView.h"

class NSTabViewItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTabViewItem *initWithIdentifier(const std::string &identifier);

    const std::string &identifier() const { return identifier_; }
    void setIdentifier(const std::string &identifier) { identifier_ = identifier; }
    const std::string &label() const { return label_; }
    void setLabel(const std::string &label) { label_ = label; }
    // Retained; nil for none.
    NSView *view() const { return view_.get(); }
    void setView(NSView *view);

protected:
    ~NSTabViewItem() override;

private:
    std::string identifier_;
    std::string label_;
    NSHolder<NSView> view_;
};

// How a tab view shows its items: a strip of tabs along its top edge with the selected item's
// view below it, or no tabs and no border, the selected item's view over the whole frame.
enum NSTabViewType {
    NSTopTabsBezelBorder = 0,
    NSNoTabsNoBorder = 6,
};

// Shows the selected item's view. The first item added is selected; a click on a tab selects
// its item. Each later selection asks the delegate's tabView:shouldSelectTabViewItem: (an
// answer of NO keeps the selection), then tells tabView:willSelectTabViewItem:, selects, and
// tells tabView:didSelectTabViewItem:.
class NSTabView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retained.
    void addTabViewItem(NSTabViewItem *item);
    std::vector<NSTabViewItem *> tabViewItems() const { return NSHeldObjects(items_); }
    NSTabViewItem *selectedTabViewItem() const { return selected_; }
    // -1 without such an item.
    long indexOfTabViewItemWithIdentifier(const std::string &identifier) const;
    // Items not in the view, and the selected one, change nothing.
    void selectTabViewItem(NSTabViewItem *item);
    void selectTabViewItemWithIdentifier(const std::string &identifier);
    NSTabViewType tabViewType() const { return type_; }
    // Lays the selected item's view out again for the type.
    void setTabViewType(NSTabViewType type);
    bool showsTabs() const { return type_ != NSNoTabsNoBorder; }
    // Not retained.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    static constexpr CGFloat kTabHeight = 24;
    // Where the selected item's view lies: the bounds below the strip, or the whole bounds
    // without tabs.
    NSRect contentRect() const;
    // The tab of the item at the index: side by side, as wide as their labels and a margin,
    // centred across the top edge; empty for no such item and without tabs.
    NSRect rectOfTabAtIndex(long index) const;
    // The strip: each tab with its label, the selected one lighter; nothing without tabs.
    void drawRect(NSRect dirtyRect) override;
    void mouseDown(NSEvent *event) override;
    // The selected item's view follows the bounds.
    void resizeSubviewsWithOldSize(NSSize oldSize) override;

protected:
    ~NSTabView() override;

private:
    void show(NSTabViewItem *item);

    std::vector<NSHolder<NSTabViewItem>> items_;
    NSTabViewItem *selected_ = nullptr;  // one of the items
    id delegate_ = nullptr;
    NSTabViewType type_ = NSTopTabsBezelBorder;
};
