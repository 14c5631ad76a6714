/*
 * Flattens the data source's tree into a list of rows, and the rest of the view works on row
 * numbers in that list. reloadData walks the tree and fills rows_, so a change in the tree shows
 * after the next call. Lookups of items and levels answer from the list, while cell values are
 * asked of the data source anew and put into the cell just before it is handed out. The selection
 * stays with the table class; it is compared before and after a change to decide whether the
 * delegate is told.
 */
#include "appKitOutlineView.h"

#include <algorithm>
#include <cmath>

#include "appKitCell.h"
#include "appKitWindow.h"
#include "foundationValues.h"

namespace {

// Deeper trees are cut: a data source that answers an item as its own child must end.
const int kMaxDepth = 64;

}  // namespace

const NSClassInfo &NSOutlineView::Class()
{
    static const NSClassInfo info("NSOutlineView", &NSTableView::Class());
    return info;
}

void NSOutlineView::reloadData()
{
    rows_.clear();
    addChildren(nullptr, 0, 0);
    // The edited cell and the selection are row numbers into the old list, so neither survives the
    // new one.
    editedColumn_ = editedRow_ = -1;
    // Called on the base class to pass by the override below, which would send the delegate
    // outlineViewSelectionDidChange: for a reload.
    NSTableView::selectRowIndexes({}, false);
}

// Appends the item's children depth first, each followed at once by its own subtree, which gives
// the order of the rows on screen. A root with A (expandable, holding A1) and B gives A at level
// 0, A1 at level 1, B at level 0.
void NSOutlineView::addChildren(id item, long level, int depth)
{
    // The root's children are added at depth 0, so 64 levels are shown and the walk stops below
    // them.
    if (depth >= kMaxDepth) {
        return;
    }
    NSArgument count;
    if (!NSSendIfAnswered(dataSource(), "outlineView:numberOfChildrenOfItem:",
                          {NSArgument::Object(this), NSArgument::Object(item)}, &count)) {
        return;
    }
    for (int64 i = 0; i < count.integer; i++) {
        NSArgument child;
        NSSendIfAnswered(
            dataSource(), "outlineView:child:ofItem:",
            {NSArgument::Object(this), NSArgument::Integer(i), NSArgument::Object(item)}, &child);
        rows_.push_back({child.object, level});
        NSArgument expandable;
        if (NSSendIfAnswered(dataSource(), "outlineView:isItemExpandable:",
                             {NSArgument::Object(this), NSArgument::Object(child.object)},
                             &expandable) &&
            expandable.integer != 0) {
            addChildren(child.object, level + 1, depth + 1);
        }
    }
}

id NSOutlineView::itemAtRow(long row) const
{
    return row >= 0 && row < (long)rows_.size() ? rows_[row].item : nullptr;
}

// Items are compared by pointer, not by value; an item listed twice answers with its upper row.
long NSOutlineView::rowForItem(id item) const
{
    for (size_t i = 0; i < rows_.size(); i++) {
        if (rows_[i].item == item) {
            return (long)i;
        }
    }
    return -1;
}

long NSOutlineView::levelForRow(long row) const
{
    return row >= 0 && row < (long)rows_.size() ? rows_[row].level : -1;
}

long NSOutlineView::selectedRow() const
{
    // The set is ordered, so its first element is the lowest row number.
    return selectedRowIndexes().empty() ? -1 : *selectedRowIndexes().begin();
}

void NSOutlineView::selectRowIndexes(const std::set<long> &rows, bool extend)
{
    // A copy, because the base call changes the selection that this is compared with.
    const std::set<long> before = selectedRowIndexes();
    NSTableView::selectRowIndexes(rows, extend);
    if (selectedRowIndexes() != before) {
        NSSendIfAnswered(delegate(), "outlineViewSelectionDidChange:", {NSArgument::Object(this)});
    }
}

long NSOutlineView::columnWithIdentifier(const std::string &identifier) const
{
    const std::vector<NSTableColumn *> &columns = tableColumns();
    for (size_t i = 0; i < columns.size(); i++) {
        if (columns[i]->identifier() == identifier) {
            return (long)i;
        }
    }
    return -1;
}

NSTableColumn *NSOutlineView::tableColumnWithIdentifier(const std::string &identifier) const
{
    long column = columnWithIdentifier(identifier);
    return column >= 0 ? tableColumns()[column] : nullptr;
}

NSTableColumn *NSOutlineView::outlineTableColumn() const
{
    const std::vector<NSTableColumn *> columns = tableColumns();
    // Only the pointer is compared, so a column that has left the table is never followed; the
    // first column takes over.
    if (std::find(columns.begin(), columns.end(), outlineColumn_) != columns.end()) {
        return outlineColumn_;
    }
    return columns.empty() ? nullptr : columns.front();
}

void NSOutlineView::setIndentationPerLevel(CGFloat indentation)
{
    // A NaN fails the first test and infinity the second, and both become 0.
    indentation_ = indentation > 0 && std::isfinite(indentation) ? indentation : 0;
    setNeedsDisplay(true);
}

// With 16 per level, a level 2 cell in a part 100 wide moves right by 32 and keeps 68. In a part
// 20 wide the indent is cut to 20, so the width ends at 0 and never below. A row outside the list
// has level -1 and keeps its part unchanged.
NSRect NSOutlineView::cellFrameWithin(NSRect columnPart, long column, long row) const
{
    const std::vector<NSTableColumn *> columns = tableColumns();
    const long level = levelForRow(row);
    if (column < 0 || column >= (long)columns.size() || columns[size_t(column)] !=
        outlineTableColumn() || level <= 0) {
        return columnPart;
    }
    const CGFloat indent = std::min(columnPart.size.width, CGFloat(level) * indentation_);
    columnPart.origin.x += indent;
    columnPart.size.width -= indent;
    return columnPart;
}

id NSOutlineView::objectValueAt(long column, long row)
{
    if (column < 0 || column >= (long)tableColumns().size() || row < 0 || row >= numberOfRows()) {
        return nullptr;
    }
    NSArgument value;
    NSSendIfAnswered(dataSource(), "outlineView:objectValueForTableColumn:byItem:",
                     {NSArgument::Object(this), NSArgument::Object(tableColumns()[column]),
                      NSArgument::Object(itemAtRow(row))},
                     &value);
    return value.object;
}

NSCell *NSOutlineView::preparedCellAtColumn(long column, long row)
{
    if (column < 0 || column >= (long)tableColumns().size() || row < 0 || row >= numberOfRows()) {
        return nullptr;
    }
    NSTableColumn *tableColumn = tableColumns()[column];
    NSCell *cell = cellAnswered(delegate(), "outlineView:dataCellForTableColumn:item:",
                                {NSArgument::Object(this), NSArgument::Object(tableColumn),
                                 NSArgument::Object(itemAtRow(row))});
    if (cell == nullptr) {
        cell = tableColumn->dataCellForRow(row);
    }
    // Set on each call: a cell that serves several rows holds the value of the row asked for last,
    // so use it before preparing the next.
    cell->setObjectValue(objectValueAt(column, row));
    return cell;
}

void NSOutlineView::setObjectValueAt(id value, long column, long row)
{
    if (column < 0 || column >= (long)tableColumns().size() || row < 0 || row >= numberOfRows()) {
        return;
    }
    // The view stores no value itself; the next objectValueAt asks the data source again.
    NSSendIfAnswered(
        dataSource(), "outlineView:setObjectValue:forTableColumn:byItem:",
        {NSArgument::Object(this), NSArgument::Object(value),
         NSArgument::Object(tableColumns()[column]), NSArgument::Object(itemAtRow(row))});
}

void NSOutlineView::editColumn(long column, long row, NSEvent *, bool)
{
    const bool inside =
        column >= 0 && column < (long)tableColumns().size() && row >= 0 && row < numberOfRows();
    // Both become -1 when either number is outside, so the pair names a real cell or none.
    editedColumn_ = inside ? column : -1;
    editedRow_ = inside ? row : -1;
}
