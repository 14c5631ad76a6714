// Table views: rows from a data source (numberOfRowsInTableView:), columns with a data cell
// each, row and column selections, a double-click action sent to the target, and a context
// menu. The data source and the delegate are objects whose optional hooks are looked up by
// selector; neither is retained. The delegate may give a row's cell
// (tableView:dataCellForTableColumn:row:) and make a row a group row (tableView:isGroupRow:),
// a header across the whole row: one cell, asked for with a nil column, its value the data
// source's for a nil column. Before a cell shows, the delegate may adjust it
// (tableView:willDisplayCell:forTableColumn:row:) and give its tool tip
// (tableView:toolTipForCell:rect:tableColumn:row:mouseLocation:).
//
// As a drag destination for the types it is registered for, the table proposes a row and a
// drop operation by the drag's location: on a row (NSTableViewDropOn) over its middle half,
// above a row near its top edge, above the next one near its bottom edge, above the row past
// the last one below the rows (NSTableViewDropAbove). The data source's
// tableView:validateDrop:proposedRow:proposedDropOperation: answers the operation (none
// without it) and tableView:acceptDrop:row:dropOperation: takes the drop; both get the drag
// as an NSTableViewDraggingInfo.
//
// A cell is edited in place with the window's field editor holding its text. When the field
// editor's editing ends, the delegate's control:textShouldEndEditing: (the table, the field
// editor) may keep it going (NO: the field editor goes on with its text); otherwise the text
// goes to the data source's tableView:setObjectValue:forTableColumn:row: and the editing
// ends.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitMenu.h"
#include "appKitTextView.h"

class NSDraggingInfo;
class NSPasteboard;
class NSTableView;

enum : int {
    NSTableViewDropOn = 0,
    NSTableViewDropAbove = 1,
};

// The drag a table's drop hooks are told of, valid during the hook.
class NSTableViewDraggingInfo : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit NSTableViewDraggingInfo(const NSDraggingInfo &info) : info_(info) {}
    NSPasteboard *draggingPasteboard() const;
    id draggingSource() const;

private:
    const NSDraggingInfo &info_;
};

class NSTableColumn : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTableColumn *initWithIdentifier(const std::string &identifier);
    const std::string &identifier() const { return identifier_; }
    // The table that holds the column (not retained), or nil.
    NSTableView *tableView() const { return tableView_; }
    void setTableView(NSTableView *table) { tableView_ = table; }
    // A text cell until set; retained.
    NSCell *dataCell() const;
    void setDataCell(NSCell *cell);
    // The cell that shows the row: the data cell.
    virtual NSCell *dataCellForRow(long row);
    // In the table's points; 100 until set, never below 0.
    CGFloat width() const { return width_; }
    void setWidth(CGFloat width);

protected:
    ~NSTableColumn() override;

private:
    std::string identifier_;
    NSTableView *tableView_ = nullptr;  // not retained: the table holds its columns
    mutable NSHolder<NSCell> dataCell_;
    CGFloat width_ = 100;
};

class NSTableView : public NSControl, public NSTextViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    id dataSource() const { return dataSource_; }
    void setDataSource(id source) { dataSource_ = source; }
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    // The data source's numberOfRowsInTableView:, 0 without one (negative answers too).
    virtual long numberOfRows() const;
    // In order; each retained.
    std::vector<NSTableColumn *> tableColumns() const { return NSHeldObjects(columns_); }
    void addTableColumn(NSTableColumn *column);
    // The first column of that identifier, or nil.
    NSTableColumn *tableColumnWithIdentifier(const std::string &identifier) const;
    // What the data source's tableView:objectValueForTableColumn:row: shows in the cell; nil
    // without an answer or outside the rows.
    id objectValueForCell(NSTableColumn *column, long row) const;
    // The cell that shows the column's value in the row: the delegate's cell for the row,
    // else the column's data cell for the row, its object value set from the data source.
    // Nil outside the table.
    virtual NSCell *preparedCellAtColumn(long column, long row);
    // The delegate's answer to tableView:isGroupRow: (FALSE outside the rows).
    bool isGroupRowOfDelegate(long row) const;
    // A group row's one cell (the delegate's for a nil column, else the first column's), its
    // object value the data source's for a nil column. Nil for any other row.
    NSCell *preparedGroupCell(long row);

    // Rows from the top, columns side by side from the left in their widths. 17 until set;
    // below 1 counts as 1.
    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat height);
    // The row's height: rowHeight, unless a table of rows of several heights says otherwise
    // (below 1 counts as 1).
    virtual CGFloat heightOfRow(long row) const { return (void)row, rowHeight_; }
    // Empty outside the rows or columns.
    NSRect rectOfRow(long row) const;
    NSRect rectOfColumn(long column) const;
    NSRect frameOfCellAtColumn(long column, long row) const;
    // Where within its column's part of the row a cell draws: all of it here.
    virtual NSRect cellFrameWithin(NSRect columnPart, long column, long row) const
    {
        return (void)column, (void)row, columnPart;
    }
    // Each row within the rect has each column's prepared cell draw itself in its frame,
    // clipped to it; a group row's cell draws across the whole row.
    void drawRect(NSRect dirtyRect) override;
    // The last column takes the width the others leave of the table's (none when they leave
    // none).
    void sizeLastColumnToFit();
    // Reads the rows again from the data source: the selection keeps only rows that remain.
    void reloadData();
    // Selections keep only rows and columns that exist when set.
    const std::set<long> &selectedRowIndexes() const { return selectedRows_; }
    virtual void selectRowIndexes(const std::set<long> &rows, bool extend);
    const std::set<long> &selectedColumnIndexes() const { return selectedColumns_; }
    void selectColumnIndexes(const std::set<long> &columns, bool extend);
    long numberOfSelectedRows() const { return (long)selectedRows_.size(); }
    long numberOfSelectedColumns() const { return (long)selectedColumns_.size(); }
    SEL doubleAction() const { return doubleAction_; }
    void setDoubleAction(SEL action) { doubleAction_ = action; }
    // Retained; nil for none.
    NSMenu *menu() const { return menu_.get(); }
    void setMenu(NSMenu *menu);
    // The menu of a secondary click: the table's own.
    virtual NSMenu *menuForEvent(NSEvent *event);
    // A drag over the table: the data source's operation for the proposed drop (none when the
    // drag carries none of the registered types or the point is outside the table).
    NSDragOperation draggingEntered(NSDraggingInfo *info) override;
    NSDragOperation draggingUpdated(NSDraggingInfo *info) override;
    bool prepareForDragOperation(NSDraggingInfo *info) override;
    // The data source's acceptDrop for the proposed drop.
    bool performDragOperation(NSDraggingInfo *info) override;

    // Begins editing the cell (none outside the table, on a group row or in no window); the
    // cell is prepared with editedColumn and editedRow already naming it.
    void editColumn(long column, long row);
    // The cell being edited; -1 when none is.
    long editedColumn() const { return editedColumn_; }
    long editedRow() const { return editedRow_; }
    // The field editor while a cell is edited, else nil.
    NSTextView *currentEditor() const { return editor_.get(); }
    void textDidEndEditing(NSNotification *notification) override;

    // Arrow keys move the selection by one row; other keys pass on.
    void keyDown(NSEvent *event) override;
    bool acceptsFirstResponder() override { return true; }
    // Rows go down from the top.
    bool isFlipped() const override { return true; }

protected:
    ~NSTableView() override;
    // The delegate's answer to a cell-giving selector when it is a cell, else nil.
    static NSCell *cellAnswered(id delegate, const char *selector,
                                std::vector<NSArgument> arguments);

private:
    // The top of the row (its rows' heights above it) and its height.
    CGFloat topOfRow(long row) const;
    CGFloat shownHeightOfRow(long row) const;
    void drawCell(NSCell *cell, NSRect frame);
    // Where a drag at the point (the table's coordinates) would drop: the row and the
    // operation.
    void proposedDropAt(NSPoint point, long *row, int *dropOperation) const;
    // The data source's answer for the drag's proposed drop (none where it may not drop).
    NSDragOperation validatedDrop(NSDraggingInfo *info);
    id dataSource_ = nullptr;
    id delegate_ = nullptr;
    std::vector<NSHolder<NSTableColumn>> columns_;
    std::set<long> selectedRows_;
    std::set<long> selectedColumns_;
    SEL doubleAction_ = nullptr;
    NSHolder<NSMenu> menu_;
    CGFloat rowHeight_ = 17;
    long editedColumn_ = -1;
    long editedRow_ = -1;
    NSHolder<NSTextView> editor_;  // while a cell is edited
};
