// The grid style of the snapshot manager's list: a flipped view laying the snapshots out in
// rows of 164 × 131.2 items, each a screenshot over the snapshot's name and timestamp, with
// its own selection (kept in the order of adding), mouse and keyboard handling, a context
// menu, and, for assistive applications, a group whose children are one item per snapshot.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "kxVMSnapshotView.h"

class KXVMSnapshotGridView;
class NSDictionary;

class KXVMSnapshotGridCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // "name", "timestamp", "screenshotCell", "isKey", "status"; retained.
    NSDictionary *value() const { return value_.get(); }
    void setValue(NSDictionary *value);
    // The bordered flag carries "selected".
    void drawWithFrame(NSRect frame, NSView *view) override;
    // Where the parts of an item go in the cell frame (the view's flipped coordinates).
    struct Layout {
        NSRect name, timestamp, screenshot;
        std::string nameText, timestampText;
    };
    Layout layoutForFrame(NSRect frame) const;

protected:
    ~KXVMSnapshotGridCell() override;

private:
    NSHolder<NSDictionary> value_;
};

class KXVMSnapshotAccessibilityItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased; the grid is not retained.
    static KXVMSnapshotAccessibilityItem *itemWithIndex(long index, KXVMSnapshotGridView *grid);
    long index() const { return index_; }
    KXVMSnapshotGridView *gridView() const { return grid_; }
    // Answered by the grid for this index.
    bool accessibilityIsIgnored() const { return false; }
    std::vector<std::string> accessibilityAttributeNames() const;
    id accessibilityAttributeValue(const std::string &attribute) const;
    std::vector<std::string> accessibilityActionNames() const;
    std::string accessibilityActionDescription(const std::string &action) const;
    void accessibilityPerformAction(const std::string &action);
    id accessibilityHitTest(NSPoint) { return this; }
    id accessibilityFocusedUIElement() { return this; }

private:
    long index_ = 0;
    KXVMSnapshotGridView *grid_ = nullptr;
};

class KXVMSnapshotGridView : public NSView, public KXVMSnapshotView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static constexpr CGFloat kItemWidth = 164;
    static constexpr CGFloat kItemHeight = 131.2;

    KXVMSnapshotGridView *initWithFrame(NSRect frame);
    NSView *view() override { return this; }
    void setSnapshotDataSource(KXVMSnapshotViewDataSource *source) override;
    std::vector<long> selectedSnapshotIndexes() const override { return selected_; }
    void setSelectedSnapshotIndexes(const std::vector<long> &indexes) override;
    void reloadData() override;

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
    void drawRect(NSRect dirtyRect) override;
    void resizeWithOldSuperviewSize(NSSize oldSize) override;
    void viewDidMoveToSuperview() override;
    void viewDidEndLiveResize() override;
    void viewWillMoveToWindow(NSWindow *window) override;
    void onMainWindowChanged(id notification);

    void mouseDown(NSEvent *event) override;
    void keyDown(NSEvent *event) override;
    // nil when no item is hit; an unselected item is clicked first.
    NSMenu *menuForEvent(NSEvent *event);
    void rightMouseDown(NSEvent *event) override;
    void moveUp(id sender);
    void moveDown(id sender);
    void moveLeft(id sender);
    void moveRight(id sender);
    void insertNewline(id sender);
    void deleteBackward(id sender);
    void deleteForward(id sender);
    void selectAll(id sender);

    long numColumns() const { return numColumns_; }
    void calculateLayoutForRect(NSRect rect);
    void performLayout();
    NSRect rectForItemWithIndex(long index) const;
    // -1 for none.
    long itemIndexAtPoint(NSPoint point) const;
    long itemHitForEvent(NSEvent *event) const;
    bool isItemSelected(long index) const;
    void setItemAtIndex(long index, bool selected);
    void setAllItemsSelected(bool selected);
    void growSelectionToItemAtIndex(long target);
    void moveSelectionVertical(int vertical, int horizontal);
    void scrollToItemAtIndex(long index);
    void testSelectionChanged(const std::vector<long> *previous);

    // Accessibility: what an assistive client asks of the grid.
    bool accessibilityIsIgnored() const { return false; }
    std::vector<std::string> accessibilityAttributeNames() const;
    id accessibilityAttributeValue(const std::string &attribute);
    bool accessibilityIsAttributeSettable(const std::string &) const { return false; }
    id accessibilityFocusedUIElement() { return this; }
    // The item under a point of the screen, else the grid.
    id accessibilityHitTest(NSPoint screenPoint);
    std::vector<KXVMSnapshotAccessibilityItem *> accessibilityItems() const
    {
        return NSHeldObjects(accessibilityItems_);
    }
    NSMutableArray *selectedAccessibilityItems() const;
    std::vector<std::string> itemAccessibilityAttributeNames() const;
    id accessibilityAttributeValueForItemAtIndex(const std::string &attribute, long index);
    std::vector<std::string> itemAccessibilityActionNames() const;
    std::string itemAccessibilityActionDescription(const std::string &action) const;
    void accessibilityPerformActionForItemAtIndex(const std::string &action, long index);
    // Notifications posted for assistive applications, oldest first.
    const std::vector<std::string> &postedAccessibilityNotifications() const
    {
        return accessibilityNotifications_;
    }

protected:
    ~KXVMSnapshotGridView() override;

private:
    bool isLeftClickEvent(NSEvent *event) const;
    void itemClicked(long index, NSEvent *event);
    void buildAccessibilityItems();
    void clearAccessibilityItems();
    long count() const;

    NSSize itemSize_ = {kItemWidth, kItemHeight};
    long numColumns_ = 1;
    std::vector<long> selected_;
    std::vector<NSHolder<KXVMSnapshotAccessibilityItem>> accessibilityItems_;
    std::vector<std::string> accessibilityNotifications_;
    NSWindow *observedWindow_ = nullptr;
};
