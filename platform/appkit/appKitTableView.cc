/*
 * Draws and edits a table whose rows live in the data source: counts and values are asked for when
 * needed and not stored here. preparedCellAtColumn picks a cell, fills it and lets the delegate
 * adjust it, for drawing and editing alike. Rows stack downwards from 0 by their heights and
 * columns rightwards by their widths, and drawing, cell frames and drops all rely on that. An edit
 * starts in editColumn and comes back through textDidEndEditing, with the editor and the edited
 * column and row as the state between them.
 */
#include "appKitTableView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "appKitDrag.h"
#include "appKitDrawing.h"
#include "appKitPasteboard.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"

namespace {

// Up and down arrows as function-key characters.
const unsigned kUpArrow = 0xF700, kDownArrow = 0xF701;

}  // namespace

const NSClassInfo &NSTableViewDraggingInfo::Class()
{
    static const NSClassInfo info("NSTableViewDraggingInfo", &NSObject::Class());
    return info;
}

NSPasteboard *NSTableViewDraggingInfo::draggingPasteboard() const
{
    return info_.draggingPasteboard();
}

id NSTableViewDraggingInfo::draggingSource() const
{
    return info_.draggingSource();
}

const NSClassInfo &NSTableColumn::Class()
{
    static const NSClassInfo info("NSTableColumn", &NSObject::Class());
    return info;
}

NSTableColumn *NSTableColumn::initWithIdentifier(const std::string &identifier)
{
    identifier_ = identifier;
    return this;
}

NSTableColumn::~NSTableColumn() {}

NSCell *NSTableColumn::dataCell() const
{
    // The default text cell is made on first use and then serves every row of the column, so it
    // has to be refilled before each use.
    if (dataCell_ == nullptr) {
        dataCell_ = NSAdopt((new NSCell)->initTextCell(""));
    }
    return dataCell_.get();
}

void NSTableColumn::setDataCell(NSCell *cell)
{
    // Ignoring nil keeps any cell already set.
    if (cell == nullptr) {
        return;
    }
    dataCell_.reset(cell);
}

NSCell *NSTableColumn::dataCellForRow(long)
{
    return dataCell();
}

void NSTableColumn::setWidth(CGFloat width)
{
    // NaN fails the comparison too and becomes 0, so the sums of column widths stay usable.
    width_ = width > 0 ? width : 0;
}

const NSClassInfo &NSTableView::Class()
{
    static const NSClassInfo info("NSTableView", &NSControl::Class());
    return info;
}

NSTableView::~NSTableView()
{
    // The editor may outlive the table and must not keep a pointer to it. It is cleared only while
    // it still names this table, since another control may have taken the editor over.
    if (editor_ != nullptr && editor_->delegate() == static_cast<NSTextViewDelegate *>(this)) {
        editor_->setDelegate(nullptr);
    }
    // A column held elsewhere can outlive the table, so its link back is cut.
    for (const NSHolder<NSTableColumn> &column : columns_) {
        column->setTableView(nullptr);
    }
}

long NSTableView::numberOfRows() const
{
    NSArgument answer;
    // Without a data source that answers, the table has no rows; a negative answer counts as none
    // as well.
    if (!NSSendIfAnswered(dataSource_, "numberOfRowsInTableView:",
                          {NSArgument::Object(const_cast<NSTableView *>(this))}, &answer)) {
        return 0;
    }
    return answer.integer > 0 ? (long)answer.integer : 0;
}

void NSTableView::addTableColumn(NSTableColumn *column)
{
    if (column == nullptr) {
        return;
    }
    column->setTableView(this);
    columns_.emplace_back(column);
}

NSTableColumn *NSTableView::tableColumnWithIdentifier(const std::string &identifier) const
{
    for (NSTableColumn *column : NSHeldObjects(columns_)) {
        if (column->identifier() == identifier) {
            return column;
        }
    }
    return nullptr;
}

id NSTableView::objectValueForCell(NSTableColumn *column, long row) const
{
    NSArgument answer;
    // The count is asked for afresh, so a row the data source has since dropped is refused before
    // its value is requested.
    if (column == nullptr || row < 0 || row >= numberOfRows() ||
        !NSSendIfAnswered(dataSource_, "tableView:objectValueForTableColumn:row:",
                          {NSArgument::Object(const_cast<NSTableView *>(this)),
                           NSArgument::Object(column), NSArgument::Integer(row)},
                          &answer)) {
        return nullptr;
    }
    return answer.object;
}

NSCell *NSTableView::preparedCellAtColumn(long column, long row)
{
    if (column < 0 || column >= (long)columns_.size() || row < 0 || row >= numberOfRows()) {
        return nullptr;
    }
    NSTableColumn *tableColumn = columns_[size_t(column)].get();
    // The delegate's cell comes first and the column's own is the fallback.
    NSCell *cell = cellAnswered(delegate_, "tableView:dataCellForTableColumn:row:",
                                {NSArgument::Object(this), NSArgument::Object(tableColumn),
                                 NSArgument::Integer(row)});
    if (cell == nullptr) {
        cell = tableColumn->dataCellForRow(row);
    }
    // The value goes in before the delegate's willDisplayCell hook, so that what the delegate
    // changes there is not overwritten.
    cell->setObjectValue(objectValueForCell(tableColumn, row));
    NSSendIfAnswered(delegate_, "tableView:willDisplayCell:forTableColumn:row:",
                     {NSArgument::Object(this), NSArgument::Object(cell),
                      NSArgument::Object(tableColumn), NSArgument::Integer(row)});
    // The tool tip's rect and mouse location are not given (0).
    NSArgument tip;
    if (NSSendIfAnswered(
            delegate_, "tableView:toolTipForCell:rect:tableColumn:row:mouseLocation:",
            {NSArgument::Object(this), NSArgument::Object(cell), NSArgument::Integer(0),
             NSArgument::Object(tableColumn), NSArgument::Integer(row), NSArgument::Integer(0)},
            &tip)) {
        auto *text = dynamic_cast<NSString *>(tip.object);
        // An answer that is not a string clears the tip; otherwise a cell shared between rows
        // would go on showing the previous row's.
        cell->setToolTip(text != nullptr ? text->UTF8String() : "");
    }
    return cell;
}

NSCell *NSTableView::cellAnswered(id delegate, const char *selector,
                                  std::vector<NSArgument> arguments)
{
    NSArgument answer;
    // The class is checked before the cast below; an object that is not a cell is treated like no
    // answer.
    if (!NSSendIfAnswered(delegate, selector, std::move(arguments), &answer) ||
        answer.object == nullptr || !answer.object->isKindOfClass(NSCell::Class())) {
        return nullptr;
    }
    return static_cast<NSCell *>(answer.object);
}

bool NSTableView::isGroupRowOfDelegate(long row) const
{
    NSArgument answer;
    // The range test comes first, so the delegate is not asked about a row that does not exist.
    return row >= 0 && row < numberOfRows() &&
           NSSendIfAnswered(delegate_, "tableView:isGroupRow:",
                            {NSArgument::Object(const_cast<NSTableView *>(this)),
                             NSArgument::Integer(row)},
                            &answer) &&
           answer.integer != 0;
}

NSCell *NSTableView::preparedGroupCell(long row)
{
    if (!isGroupRowOfDelegate(row)) {
        return nullptr;
    }
    // A group row has one cell for the whole row, which the null column tells the delegate and the
    // data source. Without a cell from the delegate the first column's is used, and a table with
    // no columns then has no group cell.
    NSCell *cell = cellAnswered(delegate_, "tableView:dataCellForTableColumn:row:",
                                {NSArgument::Object(this), NSArgument::Object(nullptr),
                                 NSArgument::Integer(row)});
    if (cell == nullptr && !columns_.empty()) {
        cell = columns_.front()->dataCellForRow(row);
    }
    if (cell == nullptr) {
        return nullptr;
    }
    NSArgument value;
    NSSendIfAnswered(dataSource_, "tableView:objectValueForTableColumn:row:",
                     {NSArgument::Object(this), NSArgument::Object(nullptr),
                      NSArgument::Integer(row)},
                     &value);
    cell->setObjectValue(value.object);
    return cell;
}

void NSTableView::setRowHeight(CGFloat height)
{
    // Written so that NaN also ends up as 1.
    rowHeight_ = height >= 1 ? height : 1;
}

CGFloat NSTableView::shownHeightOfRow(long row) const
{
    // A height that is below 1, infinite or NaN is shown as 1. Each row therefore takes up some
    // space and the running sums stay finite, which the loops over rows rely on to move forward.
    const CGFloat height = heightOfRow(row);
    return height >= 1 && std::isfinite(height) ? height : 1;
}

CGFloat NSTableView::topOfRow(long row) const
{
    // Adds up all the rows above: with heights 20, 30 and 20, row 2 starts at 50. The cost grows
    // with the row, so loops over many rows keep a running top instead of calling this.
    CGFloat top = 0;
    for (long r = 0; r < row; r++) {
        top += shownHeightOfRow(r);
    }
    return top;
}

NSRect NSTableView::rectOfRow(long row) const
{
    if (row < 0 || row >= numberOfRows()) {
        return NSRect{};
    }
    CGFloat width = 0;
    for (const NSHolder<NSTableColumn> &column : columns_) {
        width += column->width();
    }
    return NSMakeRect(0, topOfRow(row), width, shownHeightOfRow(row));
}

NSRect NSTableView::rectOfColumn(long column) const
{
    if (column < 0 || column >= (long)columns_.size()) {
        return NSRect{};
    }
    CGFloat x = 0;
    for (long c = 0; c < column; c++) {
        x += columns_[size_t(c)]->width();
    }
    // As tall as all the rows together, so the rectangle is empty when there are no rows.
    return NSMakeRect(x, 0, columns_[size_t(column)]->width(), topOfRow(numberOfRows()));
}

NSRect NSTableView::frameOfCellAtColumn(long column, long row) const
{
    const NSRect rowRect = rectOfRow(row), columnRect = rectOfColumn(column);
    // An index out of range gives an empty rectangle above, and so does a column of width 0;
    // neither has a cell frame.
    if (NSIsEmptyRect(rowRect) || NSIsEmptyRect(columnRect)) {
        return NSRect{};
    }
    return cellFrameWithin(NSMakeRect(columnRect.origin.x, rowRect.origin.y,
                                      columnRect.size.width, rowRect.size.height),
                           column, row);
}

void NSTableView::drawCell(NSCell *cell, NSRect frame)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    // The clip keeps a cell from painting over its neighbours, and the saved state confines the
    // clip to this one cell. Without a context the cell is still asked to draw, unclipped.
    if (context != nullptr) {
        context->saveState();
        cairo_rectangle(context->cairo(), frame.origin.x, frame.origin.y, frame.size.width,
                        frame.size.height);
        cairo_clip(context->cairo());
    }
    cell->drawWithFrame(frame, this);
    if (context != nullptr) {
        context->restoreState();
    }
}

void NSTableView::drawRect(NSRect dirtyRect)
{
    const NSRect shown = NSIntersectionRect(dirtyRect, bounds());
    // The bottom edge ends the row loop below, so it has to be a real number; an infinite one
    // would send the loop through every row.
    if (NSIsEmptyRect(shown) || !std::isfinite(NSMaxY(shown))) {
        return;  // NaN too
    }
    CGFloat width = 0;
    for (const NSHolder<NSTableColumn> &column : columns_) {
        width += column->width();
    }
    const long count = numberOfRows();
    CGFloat top = 0;
    // Rows above the dirty area are passed over but still measured, since their heights place the
    // later ones. With rows of 20 and a dirty area from 50 to 70, rows 0 and 1 are skipped, 2 and
    // 3 are drawn, and the loop ends at top 80.
    for (long row = 0; row < count && top < NSMaxY(shown); row++) {
        const NSRect rowRect = NSMakeRect(0, top, width, shownHeightOfRow(row));
        top += rowRect.size.height;
        if (!NSIntersectsRect(rowRect, shown)) {
            continue;
        }
        // A group row's cell spans all the columns and replaces their cells.
        if (NSCell *group = preparedGroupCell(row)) {
            drawCell(group, rowRect);
            continue;
        }
        CGFloat x = 0;
        for (long column = 0; column < (long)columns_.size(); column++) {
            const NSRect frame =
                NSMakeRect(x, rowRect.origin.y, columns_[size_t(column)]->width(),
                           rowRect.size.height);
            x += frame.size.width;
            if (!NSIntersectsRect(frame, shown)) {
                continue;
            }
            // Each cell is drawn as soon as it is prepared, because preparing the next row may
            // refill the same object.
            if (NSCell *cell = preparedCellAtColumn(column, row)) {
                drawCell(cell, cellFrameWithin(frame, column, row));
            }
        }
    }
}

void NSTableView::sizeLastColumnToFit()
{
    if (columns_.empty()) {
        return;
    }
    CGFloat others = 0;
    for (size_t c = 0; c + 1 < columns_.size(); c++) {
        others += columns_[c]->width();
    }
    // With bounds 300 wide and other columns of 100 and 80, the last one gets 120. If the others
    // already fill the bounds the result is zero or negative, and setWidth makes it 0.
    columns_.back()->setWidth(bounds().size.width - others);
    setNeedsDisplay(true);
}

void NSTableView::reloadData()
{
    // The selection is kept by index, not by content: with rows 1 and 4 selected and 3 rows after
    // the reload, just row 1 stays selected.
    std::set<long> kept;
    const long count = numberOfRows();
    for (long row : selectedRows_) {
        if (row < count) {
            kept.insert(row);
        }
    }
    selectedRows_ = std::move(kept);
    setNeedsDisplay(true);
}

void NSTableView::selectRowIndexes(const std::set<long> &rows, bool extend)
{
    // Without extend the old selection goes even if no given row is valid, so an empty set
    // deselects everything.
    if (!extend) {
        selectedRows_.clear();
    }
    const long count = numberOfRows();
    for (long row : rows) {
        if (row >= 0 && row < count) {
            selectedRows_.insert(row);
        }
    }
    setNeedsDisplay(true);
}

void NSTableView::selectColumnIndexes(const std::set<long> &columns, bool extend)
{
    if (!extend) {
        selectedColumns_.clear();
    }
    // Columns follow the same rule as rows, but are checked against the table's own list and not
    // the data source.
    for (long column : columns) {
        if (column >= 0 && column < (long)columns_.size()) {
            selectedColumns_.insert(column);
        }
    }
    setNeedsDisplay(true);
}

void NSTableView::setMenu(NSMenu *menu)
{
    menu_.reset(menu);
}

NSMenu *NSTableView::menuForEvent(NSEvent *)
{
    return menu_.get();
}

void NSTableView::proposedDropAt(NSPoint point, long *row, int *dropOperation) const
{
    // The upper quarter of a row means a drop above it, the lowest quarter a drop above the next
    // row, and the middle a drop on it. For a row from 40 to 60, y 43 is above it, 50 on it and 57
    // above the next. A point past the last row gives the row count, the place after the last row.
    const long count = numberOfRows();
    CGFloat top = 0;
    for (long r = 0; r < count; r++) {
        const CGFloat height = shownHeightOfRow(r);
        if (point.y < top + height) {
            const CGFloat within = point.y - top;
            if (within < height / 4) {
                *row = r, *dropOperation = NSTableViewDropAbove;
            } else if (within >= height * 3 / 4) {
                *row = r + 1, *dropOperation = NSTableViewDropAbove;
            } else {
                *row = r, *dropOperation = NSTableViewDropOn;
            }
            return;
        }
        top += height;
    }
    *row = count, *dropOperation = NSTableViewDropAbove;
}

NSDragOperation NSTableView::validatedDrop(NSDraggingInfo *info)
{
    NSPasteboard *pasteboard = info != nullptr ? info->draggingPasteboard() : nullptr;
    // A drag with none of the registered types is turned away before the data source is asked.
    if (pasteboard == nullptr ||
        pasteboard->availableTypeFromArray(registeredDraggedTypes()).empty()) {
        return NSDragOperationNone;
    }
    const NSPoint point = convertPointFromBase(info->draggingLocation());
    if (!NSPointInRect(point, bounds())) {
        return NSDragOperationNone;
    }
    long row = 0;
    int operation = 0;
    proposedDropAt(point, &row, &operation);
    NSHolder<NSTableViewDraggingInfo> drag = NSAdopt(new NSTableViewDraggingInfo(*info));
    NSArgument answer;
    // A data source that does not answer refuses the drop.
    if (!NSSendIfAnswered(dataSource_, "tableView:validateDrop:proposedRow:proposedDropOperation:",
                          {NSArgument::Object(this), NSArgument::Object(drag.get()),
                           NSArgument::Integer(row), NSArgument::Integer(operation)},
                          &answer)) {
        return NSDragOperationNone;
    }
    // Limited to what the source permits: if the data source answers move and the source allows
    // just copy, the result is none.
    return NSDragOperation(answer.integer) & info->draggingSourceOperationMask();
}

NSDragOperation NSTableView::draggingEntered(NSDraggingInfo *info)
{
    return validatedDrop(info);
}

NSDragOperation NSTableView::draggingUpdated(NSDraggingInfo *info)
{
    return validatedDrop(info);
}

bool NSTableView::prepareForDragOperation(NSDraggingInfo *info)
{
    return validatedDrop(info) != NSDragOperationNone;
}

bool NSTableView::performDragOperation(NSDraggingInfo *info)
{
    // Asked once more at the moment of the drop, as the rows or the data source's answer may have
    // changed since the last update.
    if (validatedDrop(info) == NSDragOperationNone) {
        return false;
    }
    long row = 0;
    int operation = 0;
    // Worked out again from the drop point, because validatedDrop does not hand back the row and
    // operation it proposed.
    proposedDropAt(convertPointFromBase(info->draggingLocation()), &row, &operation);
    NSHolder<NSTableViewDraggingInfo> drag = NSAdopt(new NSTableViewDraggingInfo(*info));
    NSArgument answer;
    return NSSendIfAnswered(dataSource_, "tableView:acceptDrop:row:dropOperation:",
                            {NSArgument::Object(this), NSArgument::Object(drag.get()),
                             NSArgument::Integer(row), NSArgument::Integer(operation)},
                            &answer) &&
           answer.integer != 0;
}

void NSTableView::editColumn(long column, long row)
{
    // The cell is prepared as the edited one, so that its hooks may show it as such.
    const long wasColumn = editedColumn_, wasRow = editedRow_;
    editedColumn_ = column;
    editedRow_ = row;
    NSCell *cell = preparedCellAtColumn(column, row);
    // A group row, a missing cell or a table outside a window gets no editor.
    NSTextView *editor = cell != nullptr && window() != nullptr && !isGroupRowOfDelegate(row)
                             ? window()->fieldEditor(true, this)
                             : nullptr;
    if (editor == nullptr) {
        // No new edit began, so the previous position is put back.
        editedColumn_ = wasColumn;
        editedRow_ = wasRow;
        return;
    }
    // Stored before the editing starts, because textDidEndEditing does nothing without it.
    editor_.reset(editor);
    cell->selectWithFrame(frameOfCellAtColumn(column, row), this, editor, this, 0,
                          cell->title().size());
}

void NSTableView::textDidEndEditing(NSNotification *notification)
{
    // A second hold on the editor, whose text is still read after editor_ is reset below.
    NSHolder<NSTextView> editor = editor_;
    // Covers both an end with no edit under way and a column index that the list no longer has.
    if (editor == nullptr || editedColumn_ < 0 || editedColumn_ >= (long)columns_.size()) {
        return;
    }
    NSArgument answer;
    if (NSSendIfAnswered(delegate_, "control:textShouldEndEditing:",
                         {NSArgument::Object(this), NSArgument::Object(editor.get())}, &answer) &&
        answer.integer == 0) {
        editor->setDelegate(this);  // the editing goes on
        return;
    }
    NSTableColumn *column = columns_[size_t(editedColumn_)].get();
    const long row = editedRow_;
    // The edit is closed before the focus change and the data source call, either of which may run
    // other code. If this method is entered again from there, it finds no editor and returns.
    editedColumn_ = editedRow_ = -1;
    editor_.reset();
    // Return or Tab gives the keyboard back to the table; a field editor that lost it keeps
    // its place.
    auto *movement = NSDictionary::objectOfClassForKey<NSNumber>(
        notification != nullptr ? notification->userInfo() : nullptr, "NSTextMovement");
    // The focus moves only if the editor still has it, so a responder chosen in the meantime is
    // left alone.
    if (movement != nullptr && movement->intValue() != NSIllegalTextMovement &&
        window() != nullptr && window()->firstResponder() == editor.get()) {
        window()->makeFirstResponder(this);
    }
    // The new text goes to the data source as a string and the table keeps no copy; the redraw
    // asks for the value again.
    NSSendIfAnswered(dataSource_, "tableView:setObjectValue:forTableColumn:row:",
                     {NSArgument::Object(this),
                      NSArgument::Object(NSString::stringWithUTF8String(editor->string().c_str())),
                      NSArgument::Object(column), NSArgument::Integer(row)});
    setNeedsDisplay(true);
}

void NSTableView::keyDown(NSEvent *event)
{
    const unsigned c = NSEventFirstCharacter(event);
    const long count = numberOfRows();
    if ((c == kUpArrow || c == kDownArrow) && count > 0) {
        // The set is ordered, so the lowest selected row is the starting point: with 2 and 5
        // selected, up selects 1 and down selects 3. With nothing selected, -1 makes either arrow
        // choose row 0, and at the ends the row stays put.
        long row = selectedRows_.empty() ? -1 : *selectedRows_.begin();
        row = c == kUpArrow ? std::max(0L, row - 1) : std::min(count - 1, row + 1);
        selectRowIndexes({row}, false);
        return;
    }
    // Other keys, and the arrows in an empty table, go on to the control's own handling.
    NSControl::keyDown(event);
}
