// The list style of the snapshot manager's list: a one-column table of snapshot rows (a small
// screenshot, the name, the timestamp) grouped by age under the headers "One Week or Older"
// and "One Month or Older", translating between table rows and snapshot indexes.
#pragma once

#include <string>
#include <vector>

#include "appKitTableView.h"
#include "kxVMSnapshotView.h"

class NSColor;

class KXVMSnapshotTableCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A string for a header row, a dictionary ("name", "timestamp", "screenshot", "status")
    // for a snapshot row; retained.
    id value() const { return value_.get(); }
    void setValue(id value);
    // The table hands each row's value to its cell this way.
    void setObjectValue(id value) override { setValue(value); }
    bool isGroupHeaderCell() const;
    // Highlighted.
    bool isSelected() const { return isHighlighted(); }
    void drawWithFrame(NSRect frame, NSView *view) override;
    // The screenshot's place in a snapshot row's frame (cell coordinates, y upwards).
    static NSRect screenshotRectForFrame(NSRect frame);
    // The colour text of the colour is drawn in: unchanged unless selected; selected, white
    // unless the secondary highlight is used.
    NSColor *textColor(NSColor *color) const;
    bool shouldUseSecondaryHighlight() const;

protected:
    ~KXVMSnapshotTableCell() override;

private:
    NSHolder<NSObject> value_;
};

class KXVMSnapshotTableView : public NSTableView, public KXVMSnapshotView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static constexpr CGFloat kHeaderRowHeight = 25;
    static constexpr CGFloat kSnapshotRowHeight = 50;

    KXVMSnapshotTableView *initWithFrame(NSRect frame);
    NSView *view() override { return this; }
    void setSnapshotDataSource(KXVMSnapshotViewDataSource *source) override;
    std::vector<long> selectedSnapshotIndexes() const override;
    void setSelectedSnapshotIndexes(const std::vector<long> &indexes) override;
    void reloadData() override;

    // Table data source and delegate.
    long numberOfRowsInTableView() const { return (long)rows_.size(); }
    id objectValueForRow(long row) const;
    CGFloat heightOfRow(long row) const override;
    bool shouldSelectRow(long row) const { return !isGroupRow(row); }
    void tableViewSelectionDidChange();
    // Header rows are left out.
    void selectRowIndexes(const std::set<long> &rows, bool extend) override;

    void keyDown(NSEvent *event) override;
    void mouseDown(NSEvent *event) override;
    NSMenu *menuForEvent(NSEvent *event) override;
    void insertNewline(id sender);
    void deleteBackward(id sender);
    void deleteForward(id sender);
    void doubleClickAction(id sender);

    // The rows: -1 past the end or for a header.
    bool isGroupRow(long row) const;
    long snapshotIndex(long row) const;
    long rowIndexForSnapshot(long index) const;
    // The row under a point of the view, -1 for none.
    long rowAtPoint(NSPoint point) const;
    long clickedRow() const { return clickedRow_; }
    // One entry per row: the header's text, or "" for a snapshot row.
    std::vector<std::string> rowHeaders() const;

protected:
    ~KXVMSnapshotTableView() override;

private:
    void buildSnapshotsArray();
    struct Row {
        std::string header;  // empty for a snapshot row
        long index = -1;
    };
    std::vector<Row> rows_;
    long clickedRow_ = -1;
};
