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

// Shows a strip of tabs, one an item, along its top edge and the selected item's view below
// it. The first item added is selected; a click on a tab selects its item; each later change
// of the selection is told to the delegate's tabView:didSelectTabViewItem:.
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
    // Not retained.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    static constexpr CGFloat kTabHeight = 24;
    // Where the selected item's view lies: the bounds below the strip.
    NSRect contentRect() const;
    // The tab of the item at the index: side by side, as wide as their labels and a margin,
    // centred across the top edge; empty for no such item.
    NSRect rectOfTabAtIndex(long index) const;
    // The strip: each tab with its label, the selected one lighter.
    void drawRect(NSRect dirtyRect) override;
    void mouseDown(NSEvent *event) override;

protected:
    ~NSTabView() override;

private:
    void show(NSTabViewItem *item);

    std::vector<NSHolder<NSTabViewItem>> items_;
    NSTabViewItem *selected_ = nullptr;  // one of the items
    id delegate_ = nullptr;
};
