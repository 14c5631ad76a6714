#include "appKitTableView.h"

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

NSTableColumn::~NSTableColumn()
{
    NSRelease(dataCell_);
}

NSCell *NSTableColumn::dataCell() const
{
    if (dataCell_ == nullptr) {
        dataCell_ = (new NSCell)->initTextCell("");
    }
    return dataCell_;
}

void NSTableColumn::setDataCell(NSCell *cell)
{
    if (cell == nullptr) {
        return;
    }
    cell->retain();
    NSRelease(dataCell_);
    dataCell_ = cell;
}

NSCell *NSTableColumn::dataCellForRow(long)
{
    return dataCell();
}

const NSClassInfo &NSTableView::Class()
{
    static const NSClassInfo info("NSTableView", &NSControl::Class());
    return info;
}

NSTableView::~NSTableView()
{
    for (NSTableColumn *column : columns_) {
        column->setTableView(nullptr);
        column->release();
    }
    NSRelease(menu_);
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
    column->retain();
    column->setTableView(this);
    columns_.push_back(column);
}

NSTableColumn *NSTableView::tableColumnWithIdentifier(const std::string &identifier) const
{
    for (NSTableColumn *column : columns_) {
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
    }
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
    }
}

void NSTableView::setMenu(NSMenu *menu)
{
    NSRetain(menu);
    NSRelease(menu_);
    menu_ = menu;
}

NSMenu *NSTableView::menuForEvent(NSEvent *)
{
    return menu_;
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
