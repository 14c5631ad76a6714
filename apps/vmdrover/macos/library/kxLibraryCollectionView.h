// The library window's list: a flipped view in a scroll view stacking row views top to bottom
// at the full width of the pane. It keeps its own selection (extended with Command and Shift,
// never across the separator), handles clicks, keys and the context menu, drags its rows to
// reorder them and takes files dropped on it. What any of that means for the library is its
// target's to decide. Main thread only.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "appKitView.h"

class NSMenu;
class NSPasteboard;
class NSTextField;
class KXLibraryCollectionView;

// A row index that is none.
constexpr long KXLibraryNotFound = LONG_MAX;

// Rows among which a drag may drop: [location, location + length).
struct KXLibraryIndexRange {
    long location = 0;
    long length = 0;
    long end() const { return location + length; }
};

// The private drag type: a property list, an array of row indexes as numbers.
extern const char KXLibraryCollectionViewDragType[];

// The private type's indexes, when the pasteboard holds an array of distinct integral numbers
// each naming one of rowCount rows; FALSE (nothing set) for anything else.
bool KXLibraryDragIndexesFromPasteboard(NSPasteboard *pasteboard, long rowCount,
                                        std::vector<long> *indexes);

// What the list asks of the library window.
class KXLibraryCollectionViewTarget {
public:
    virtual void collectionViewOnSelectionDidChange() = 0;
    // A double click on the row, or Return or Enter.
    virtual void collectionViewPerformDoubleClickActionForIndex(long index) = 0;
    virtual void collectionViewPerformDelete() = 0;
    virtual NSMenu *collectionViewContextMenu() = 0;
    // Rows past this index cannot be dragged.
    virtual long collectionViewMaxDragIndex() = 0;
    // Which of the rows may be dragged together; empty refuses the drag.
    virtual std::vector<long> collectionViewDragIndexes(const std::vector<long> &indexes,
                                                        long startingIndex) = 0;
    virtual KXLibraryIndexRange collectionViewDragTargetIndexRangeForIndexes(
        const std::vector<long> &indexes, long startingIndex) = 0;
    // The file offered to other applications for the row; empty for none.
    virtual std::string collectionViewFilePathForIndex(long index) = 0;
    virtual NSDragOperation collectionViewDragOperationForFiles(
        const std::vector<std::string> &paths) = 0;
    virtual KXLibraryIndexRange collectionViewDragTargetIndexRangeForFiles(
        const std::vector<std::string> &paths) = 0;
    virtual void collectionViewDragItemsAtIndexes(const std::vector<long> &indexes,
                                                  long toIndex) = 0;
    virtual void collectionViewDragFiles(const std::vector<std::string> &paths, long toIndex) = 0;

protected:
    ~KXLibraryCollectionViewTarget() = default;
};

// One row of the list. Not flipped; never the first responder; its next responder is the list.
class KXLibraryCollectionViewItem : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool isSelected() const { return isSelected_; }
    virtual void setIsSelected(bool selected);
    virtual bool isSeparator() const { return false; }
    KXLibraryCollectionView *collectionView() const;
    // 0 no drop line, 1 at the top edge (before the row), 2 at the bottom edge (after it).
    int dragTargetType() const { return dragTargetType_; }
    void setDragTargetType(int type);

    // Highlighted when selected in the main window: the row's text fields turn white (their
    // own colours kept to restore), other subviews that take a selection are told.
    void updateHighlightState();
    void setHighlight(bool highlight, NSTextField *field);
    bool shouldDrawSecondaryHighlight() const;
    // The selection gradient's colour at the row's top edge (1) or bottom edge (any other),
    // continuous over a run of selected rows.
    NSColor *selectionColor(int edge) const;
    static bool isLeftClickEvent(NSEvent *event);

    void mouseDown(NSEvent *event) override;
    void mouseUp(NSEvent *event) override;
    void mouseDragged(NSEvent *event) override;
    virtual NSMenu *menuForEvent(NSEvent *event);
    // What takes a point of the row's superview: a button in the row, the row itself, or
    // nil outside it; labels and images never take clicks.
    virtual NSView *itemHitTest(NSPoint pointInSuperview);
    void drawRect(NSRect dirtyRect) override;
    void awakeFromNib() override;
    bool acceptsFirstResponder() override { return false; }
    // On the accessibility bus a row is a list item, selected as it is; a press selects it
    // alone, as a plain click does.
    bool isAccessibilitySelected() const override { return isSelected_; }
    bool accessibilityPerformPress() override;
    // Rows know their list's highlight only from the list.
    void viewDidMoveToSuperview() override;

protected:
    ~KXLibraryCollectionViewItem() override;

private:
    bool isSelected_ = false;
    NSPoint mouseDownPos_;
    int dragTargetType_ = 0;
    // The text colour each highlighted field had, keyed by the field.
    std::vector<std::pair<NSTextField *, NSHolder<NSColor>>> cachedTextColors_;
};

// The line between the entries and the Home row: never selected, no menu, no clicks.
class KXLibraryCollectionViewItemSeparator : public KXLibraryCollectionViewItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static constexpr CGFloat kHeight = 26;

    bool isSeparator() const override { return true; }
    void setIsSelected(bool) override {}
    void mouseDown(NSEvent *) override {}
    void mouseUp(NSEvent *) override {}
    void mouseDragged(NSEvent *) override {}
    NSMenu *menuForEvent(NSEvent *) override { return nullptr; }
    NSView *itemHitTest(NSPoint) override { return nullptr; }
    void drawRect(NSRect dirtyRect) override;
};

class KXLibraryCollectionView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Makes the empty list of rows.
    KXLibraryCollectionView *initWithFrame(NSRect frame);

    KXLibraryCollectionViewTarget *target() const { return target_; }
    // Not retained.
    void setTarget(KXLibraryCollectionViewTarget *target) { target_ = target; }

    // Adding only marks the layout as needed; nothing moves until the next layout.
    void addItem(KXLibraryCollectionViewItem *item, long index);
    void addSeparatorAtIndex(long index);
    void removeItemAtIndex(long index);
    // Laid out at once; an empty list of indexes does nothing.
    void removeItemsAtIndexes(const std::vector<long> &indexes);
    void removeAllItems();
    long numberOfItems() const { return static_cast<long>(items_.size()); }
    KXLibraryCollectionViewItem *itemAtIndex(long index) const;
    long indexOfItem(const KXLibraryCollectionViewItem *item) const;
    std::vector<long> selectedIndexes() const;
    // Exactly these rows, scrolled to the first; an empty list does nothing.
    void selectItemAtIndexes(const std::vector<long> &indexes);
    // Lays out when needed, then keeps one row selected.
    void updateDisplay();
    void setNeedsLayout(bool needed) { needsLayout_ = needed; }
    bool needsLayout() const { return needsLayout_; }

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
    void awakeFromNib() override;
    void drawRect(NSRect dirtyRect) override;
    void viewWillDraw() override;
    void resizeWithOldSuperviewSize(NSSize oldSize) override;
    void keyDown(NSEvent *event) override;
    NSMenu *menuForEvent(NSEvent *event);

    void moveUp(id sender);
    void moveDown(id sender);
    void selectAll(id sender);
    void deleteBackward(id sender);
    void deleteForward(id sender);

    // Dragging: move inside the application, copy to others.
    NSDragOperation draggingSourceOperationMaskForLocal(bool isLocal) override;
    NSDragOperation draggingEntered(NSDraggingInfo *info) override;
    NSDragOperation draggingUpdated(NSDraggingInfo *info) override;
    void draggingExited(NSDraggingInfo *info) override;
    bool wantsPeriodicDraggingUpdates() override { return false; }
    bool prepareForDragOperation(NSDraggingInfo *info) override;
    bool performDragOperation(NSDraggingInfo *info) override;

    // A row's click, after its mouse-up; a double click is told to the target.
    void itemClicked(KXLibraryCollectionViewItem *item, NSEvent *event);
    // Starts a drag of the row (with the selection when it is selected).
    void startDrag(NSEvent *event, KXLibraryCollectionViewItem *item);
    // The total height of the run of selected rows directly above and below the row.
    CGFloat selectedHeightAboveItem(const KXLibraryCollectionViewItem *item) const;
    CGFloat selectedHeightBelowItem(const KXLibraryCollectionViewItem *item) const;
    // The drop index the drop line shows, or KXLibraryNotFound.
    long dragTargetIndex() const;
    bool shouldDrawDragTarget() const { return shouldDrawDragTarget_; }
    KXLibraryIndexRange dragRange() const { return dragRange_; }
    void onMainWindowChanged(NSNotification *notification);
    void onSystemAppearanceChanged(NSNotification *notification);

protected:
    ~KXLibraryCollectionView() override;

private:
    void insertItem(KXLibraryCollectionViewItem *item, long index);
    void setAllItemsSelected(bool selected);
    bool selectionWillSpanSeparator(const KXLibraryCollectionViewItem *item) const;
    // The click that grows tells of the change.
    void growSelectionToItem(KXLibraryCollectionViewItem *item);
    void moveSelection(bool up, bool extend);
    long separatorIndex() const;
    void maintainNonEmptySelection(long index);
    void testSelectionChanged(const std::vector<long> &before);
    void performLayout();
    void maximizeViewWidth();
    void scrollToItem(KXLibraryCollectionViewItem *item);
    std::vector<std::string> filePathsForIndexes(const std::vector<long> &indexes) const;
    // Whether the drag carries rows of this very list.
    bool isOwnRowDrag(NSDraggingInfo *info) const;
    // The view under the drag: the list, a row, a button in a row, or nil.
    NSView *viewUnderDrag(NSDraggingInfo *info) const;
    NSDragOperation updateDrag(NSDraggingInfo *info, NSView **under);
    void setIndexIsDragTarget(long index, bool flag);
    long indexFromDragTarget(NSView *view, NSDraggingInfo *info) const;
    void setDragTarget(NSView *view, NSDraggingInfo *info);

    KXLibraryCollectionViewTarget *target_ = nullptr;
    std::vector<NSHolder<KXLibraryCollectionViewItem>> items_;
    bool needsLayout_ = false;
    bool shouldDrawDragTarget_ = false;
    KXLibraryIndexRange dragRange_;
    bool dragging_ = false;  // a drag of this list's rows runs
};
