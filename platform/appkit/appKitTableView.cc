#include "appKitTableView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "appKitDrawing.h"
#include "appKitMenu.h"
#include "appKitWindow.h"

namespace {

// Up and down arrows as function-key characters.
const unsigned kUpArrow = 0xF700, kDownArrow = 0xF701;

}  // namespace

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
    if (dataCell_ == nullptr) {
        dataCell_ = NSAdopt((new NSCell)->initTextCell(""));
    }
    return dataCell_.get();
}

void NSTableColumn::setDataCell(NSCell *cell)
{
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
    width_ = width > 0 ? width : 0;
}

const NSClassInfo &NSTableView::Class()
{
    static const NSClassInfo info("NSTableView", &NSControl::Class());
    return info;
}

NSTableView::~NSTableView()
{
    for (const NSHolder<NSTableColumn> &column : columns_) {
        column->setTableView(nullptr);
    }
}

long NSTableView::numberOfRows() const
{
    NSArgument answer;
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
    NSCell *cell = columns_[size_t(column)]->dataCellForRow(row);
    cell->setObjectValue(objectValueForCell(columns_[size_t(column)].get(), row));
    return cell;
}

void NSTableView::setRowHeight(CGFloat height)
{
    rowHeight_ = height >= 1 ? height : 1;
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
    return NSMakeRect(0, (CGFloat)row * rowHeight_, width, rowHeight_);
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
    return NSMakeRect(x, 0, columns_[size_t(column)]->width(),
                      (CGFloat)numberOfRows() * rowHeight_);
}

NSRect NSTableView::frameOfCellAtColumn(long column, long row) const
{
    const NSRect rowRect = rectOfRow(row), columnRect = rectOfColumn(column);
    if (NSIsEmptyRect(rowRect) || NSIsEmptyRect(columnRect)) {
        return NSRect{};
    }
    return NSMakeRect(columnRect.origin.x, rowRect.origin.y, columnRect.size.width,
                      rowRect.size.height);
}

void NSTableView::drawRect(NSRect dirtyRect)
{
    const NSRect shown = NSIntersectionRect(dirtyRect, bounds());
    if (NSIsEmptyRect(shown)) {
        return;
    }
    const double top = std::floor(shown.origin.y / rowHeight_);
    const double bottom = std::ceil(NSMaxY(shown) / rowHeight_);
    if (!(top < bottom)) {
        return;  // NaN too
    }
    const auto count = (double)numberOfRows();
    const auto first = (long)std::clamp(top, 0.0, count);
    const auto end = (long)std::clamp(bottom, 0.0, count);
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    for (long row = first; row < end; row++) {
        for (long column = 0; column < (long)columns_.size(); column++) {
            const NSRect frame = frameOfCellAtColumn(column, row);
            if (!NSIntersectsRect(frame, shown)) {
                continue;
            }
            NSCell *cell = preparedCellAtColumn(column, row);
            if (cell == nullptr) {
                continue;
            }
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
    }
}

void NSTableView::reloadData()
{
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
    if (!extend) {
        selectedRows_.clear();
    }
    const long count = numberOfRows();
    for (long row : rows) {
        if (row >= 0 && row < count) {
            selectedRows_.insert(row);
        }
    }    setNeedsDisplay(true);
}

void NSTableView::selectColumnIndexes(const std::set<long> &columns, bool extend)
{
    if (!extend) {
        selectedColumns_.clear();
    }
    for (long column : columns) {
        if (column >= 0 && column < (long)columns_.size()) {
            selectedColumns_.insert(column);
        }
    }    setNeedsDisplay(true);
}

void NSTableView::setMenu(NSMenu *menu)
{
    menu_.reset(menu);
}

NSMenu *NSTableView::menuForEvent(NSEvent *)
{
    return menu_.get();
}

void NSTableView::keyDown(NSEvent *event)
{
    const unsigned c = NSEventFirstCharacter(event);
    const long count = numberOfRows();
    if ((c == kUpArrow || c == kDownArrow) && count > 0) {
        long row = selectedRows_.empty() ? -1 : *selectedRows_.begin();
        row = c == kUpArrow ? std::max(0L, row - 1) : std::min(count - 1, row + 1);
        selectRowIndexes({row}, false);
        return;
    }
    NSControl::keyDown(event);
}
