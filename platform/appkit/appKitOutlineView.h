// Outline views: a table whose rows are the items of a tree from a data source, asked by
// selector from the root (nil) down: outlineView:numberOfChildrenOfItem:,
// outlineView:child:ofItem:, outlineView:isItemExpandable:,
// outlineView:objectValueForTableColumn:byItem: and, for the user's edits,
// outlineView:setObjectValue:forTableColumn:byItem:. Expandable items show their children.
// The delegate may answer outlineView:dataCellForTableColumn:item: and hears
// outlineViewSelectionDidChange: after each change of the row selection. The outline column's
// cells are indented by their row's level.
#pragma once

#include <string>
#include <vector>

#include "appKitTableView.h"

class NSOutlineView : public NSTableView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Walks the data source again; the items are not retained.
    void reloadData();
    long numberOfRows() const override { return (long)rows_.size(); }
    // Nil outside the rows.
    id itemAtRow(long row) const;
    long levelForRow(long row) const;
    // -1 for an item not shown.
    long rowForItem(id item) const;
    // The first selected row, -1 for none.
    long selectedRow() const;
    void selectRowIndexes(const std::set<long> &rows, bool extend) override;
    // -1 when no column has the identifier.
    long columnWithIdentifier(const std::string &identifier) const;
    NSTableColumn *tableColumnWithIdentifier(const std::string &identifier) const;
    // The column whose cells show the tree's levels: the first until set (not retained: the
    // table holds its columns).
    NSTableColumn *outlineTableColumn() const;
    void setOutlineTableColumn(NSTableColumn *column)
    {
        outlineColumn_ = column;
        setNeedsDisplay(true);
    }
    // How far right each level moves the outline column's cells: 16 until set, never below 0.
    CGFloat indentationPerLevel() const { return indentation_; }
    void setIndentationPerLevel(CGFloat indentation);
    // The outline column's cell starts its row's level times the indentation to the right.
    NSRect cellFrameWithin(NSRect columnPart, long column, long row) const override;
    // The cell that shows the column's value in the row: the delegate's, else the column's;
    // its object value set from the data source. Nil outside the table.
    NSCell *preparedCellAtColumn(long column, long row) override;
    // The data source's value of the column in the row; nil outside the table.
    id objectValueAt(long column, long row);
    // The user's edit of a cell, handed to the data source.
    void setObjectValueAt(id value, long column, long row);
    // Starts editing the cell; the model records where (-1 for none).
    void editColumn(long column, long row, NSEvent *event, bool select);
    long editedColumn() const { return editedColumn_; }
    long editedRow() const { return editedRow_; }

private:
    struct Row {
        id item;
        long level;
    };
    void addChildren(id item, long level, int depth);
    std::vector<Row> rows_;
    long editedColumn_ = -1;
    long editedRow_ = -1;
    NSTableColumn *outlineColumn_ = nullptr;
    CGFloat indentation_ = 16;
};
