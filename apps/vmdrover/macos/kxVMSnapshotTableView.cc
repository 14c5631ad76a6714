/*
 * Builds a flat row list from the data source's snapshots, draws it and turns clicks and keys into
 * selection changes and delegate calls. reloadData() fills rows_, where a header has index -1 and
 * a snapshot row has its snapshot's index; every translation between rows and snapshots goes
 * through that list. The table is its own data source: it hands the cell a string for a header and
 * a dictionary for a snapshot, and the cell picks its drawing by that type. Call reloadData()
 * after the snapshots change and before setSelectedSnapshotIndexes(), which looks its indexes up
 * in rows_.
 */
#include "kxVMSnapshotTableView.h"

#include <algorithm>
#include <cmath>

#include "appKitWindow.h"
#include "duiLocalized.h"
#include "foundationDate.h"
#include "foundationText.h"
#include "kxVMScreenshotView.h"

namespace {

using ns::Sel;

const char kWeekHeader[] = "@&!*@*@(msg.halvar.snapshot.groupOneWeekOrOlder)One Week or Older";
const char kMonthHeader[] = "@&!*@*@(msg.halvar.snapshot.groupOneMonthOrOlder)One Month or Older";

}  // namespace

// Cell.

const NSClassInfo &KXVMSnapshotTableCell::Class()
{
    static const NSClassInfo info("KXVMSnapshotTableCell", &NSCell::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotTableCell);

KXVMSnapshotTableCell::~KXVMSnapshotTableCell() {}

void KXVMSnapshotTableCell::setValue(id value)
{
    value_.reset(value);
}

// The value's type alone marks a header. An empty cell is not one, and drawWithFrame() then draws
// nothing because the dictionary cast fails too.
bool KXVMSnapshotTableCell::isGroupHeaderCell() const
{
    return dynamic_cast<NSString *>(value_.get()) != nullptr;
}

// Leaves 5 above and below and 10 at the left, with a 16:9 width rounded to a whole number. A row
// 50 high gives a height of 40 and a width of 71 (71.1 rounded).
NSRect KXVMSnapshotTableCell::screenshotRectForFrame(NSRect frame)
{
    const CGFloat height = frame.size.height - 10;
    return {{10, 5}, {std::round(height * 1.7777778), height}};
}

// A cell without a table or window counts as being in a window that is not main.
bool KXVMSnapshotTableCell::shouldUseSecondaryHighlight() const
{
    NSView *table = controlView();
    NSWindow *window = table != nullptr ? table->window() : nullptr;
    if (window == nullptr || !window->isMainWindow()) {
        return true;
    }
    // The source-list style, which the table uses, never takes the secondary highlight.
    return false;
}

// White text is kept for a selected row in the main window; under the secondary highlight the text
// keeps its normal colour.
NSColor *KXVMSnapshotTableCell::textColor(NSColor *color) const
{
    if (!isSelected()) {
        return color;
    }
    return shouldUseSecondaryHighlight() ? color : NSColor::whiteColor();
}

void KXVMSnapshotTableCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (isGroupHeaderCell()) {
        if (auto *context = NSGraphicsContext::currentContext()) {
            context->drawVerticalShading(frame.origin.y, frame.origin.y + frame.size.height,
                                         NSColor::colorWithCalibratedWhite(0.47, 1),
                                         NSColor::colorWithCalibratedWhite(0.4, 1));
        }
        // A faint dark line one unit high at the frame's origin, which is the upper edge when the
        // view is flipped.
        NSRectFillWithColor(NSMakeRect(frame.origin.x, frame.origin.y, frame.size.width, 1),
                            NSColor::colorWithCalibratedWhite(0, 0.15));
        // The header's text, white and bold, centred across the row's height.
        const CGFloat height = NSFont::boldSystemFontOfSize(12)->lineHeight();
        KXVMSnapshotDrawText(static_cast<NSString *>(value_.get())->UTF8String(), 12, true,
                             NSColor::whiteColor(),
                             NSMakeRect(frame.origin.x + 10,
                                        frame.origin.y + (frame.size.height - height) / 2,
                                        frame.size.width - 20, height),
                             false, NSLineBreakByTruncatingTail);
        return;
    }
    auto *row = dynamic_cast<NSDictionary *>(value_.get());
    if (row == nullptr) {
        return;
    }
    NSRect shot = screenshotRectForFrame(frame);
    shot.origin.x += frame.origin.x;
    // The rect counts y upwards from the row's bottom, so a flipped view needs it mirrored within
    // the row. The margins are equal, so both branches give an offset of 5 today; they would
    // differ if the margins did.
    shot.origin.y = view != nullptr && view->isFlipped()
                        ? frame.origin.y + frame.size.height - shot.origin.y - shot.size.height
                        : frame.origin.y + shot.origin.y;
    if (auto *cell = dynamic_cast<NSCell *>(row->objectForKey("screenshot"))) {
        cell->drawWithFrame(shot, view);
    }
    // The name over the timestamp, as one block centred in the row's height, right of the
    // screenshot.
    const CGFloat left = 23 + shot.size.width;
    const CGFloat width = frame.size.width - left;
    auto *name = NSDictionary::objectOfClassForKey<NSString>(row, "name");
    const std::string timestamp = KXVMSnapshotTimestamp(
        NSDictionary::objectOfClassForKey<NSString>(row, "status"),
        NSDictionary::objectOfClassForKey<NSDate>(row, "timestamp"), width, 12);
    const CGFloat nameHeight = NSFont::systemFontOfSize(14)->lineHeight();
    const CGFloat stampHeight = NSFont::systemFontOfSize(12)->lineHeight();
    const CGFloat block = nameHeight + stampHeight;
    // Worked out as if y ran downwards, with the block raised by 1.5 from the centre. For an
    // unflipped view the next step mirrors it, after which top holds the block's lower edge, still
    // raised by 1.5.
    CGFloat top = frame.origin.y + std::round((frame.size.height - block) / 2) - 1.5;
    if (view == nullptr || !view->isFlipped()) {
        top = frame.origin.y + frame.size.height - (top - frame.origin.y) - block;
    }
    const bool flipped = view != nullptr && view->isFlipped();
    // Flipped, the name starts at the block's top and the timestamp follows below it. Unflipped,
    // the timestamp sits at the block's lower edge and the name above it.
    const NSRect nameRect = {{frame.origin.x + left, flipped ? top : top + stampHeight},
                             {width, nameHeight}};
    const NSRect stampRect = {{frame.origin.x + left, flipped ? top + nameHeight : top},
                              {width, stampHeight}};
    KXVMSnapshotDrawText(name != nullptr ? name->UTF8String() : "", 14, false,
                         textColor(NSColor::colorWithCalibratedWhite(0, 1)), nameRect, false,
                         NSLineBreakByTruncatingMiddle);
    KXVMSnapshotDrawText(timestamp, 12, false,
                         textColor(NSColor::colorWithCalibratedWhite(0.33, 1)), stampRect, false);
}

// Table view.

const NSClassInfo &KXVMSnapshotTableView::Class()
{
    using T = KXVMSnapshotTableView;
    // Wraps a method taking a sender as an invocation handler; the sender is null when the
    // invocation carries no arguments.
    auto command = [](void (T::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (static_cast<T *>(o)->*method)(inv.arguments().empty() ? nullptr
                                                                   : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    // These names are how selectors reach the methods, so "doubleClickAction:" has to match the
    // action set in initWithFrame(). In the row value's entry, argument 2 is the row, after the
    // table and the column.
    static const NSClassInfo info(
        "KXVMSnapshotTableView", &NSTableView::Class(),
        {
            {"numberOfRowsInTableView:", "q@:@",
             [](id o, NSInvocation &) {
                 return NSArgument::Integer(static_cast<T *>(o)->numberOfRowsInTableView());
             }},
            {"tableView:objectValueForTableColumn:row:", "@@:@@q",
             [](id o, NSInvocation &inv) {
                 return NSArgument::Object(
                     static_cast<T *>(o)->objectValueForRow((long)inv.arguments()[2].integer));
             }},
            {"insertNewline:", "v@:@", command(&T::insertNewline)},
            {"deleteBackward:", "v@:@", command(&T::deleteBackward)},
            {"deleteForward:", "v@:@", command(&T::deleteForward)},
            {"doubleClickAction:", "v@:@", command(&T::doubleClickAction)},
        });
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotTableView);

KXVMSnapshotTableView *KXVMSnapshotTableView::initWithFrame(NSRect frame)
{
    NSControl::initWithFrame(frame);
    setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    auto column = NSAdopt((new NSTableColumn)->initWithIdentifier("snapshot"));
    auto cell = NSAdopt(new KXVMSnapshotTableCell);
    cell->initTextCell("");
    column->setDataCell(cell.get());
    addTableColumn(column.get());
    setTarget(this);
    setDoubleAction(Sel("doubleClickAction:"));
    return this;
}

KXVMSnapshotTableView::~KXVMSnapshotTableView()
{
    // The table is its own delegate and data source, so it drops both references to itself before
    // the base class is torn down.
    setDelegate(nullptr);
    setDataSource(nullptr);
    snapshotDataSource_ = nullptr;
    snapshotDelegate_ = nullptr;
}

// The table serves as its own data source and delegate only while there is a snapshot source.
// rows_ still holds the previous source's rows until reloadData() runs.
void KXVMSnapshotTableView::setSnapshotDataSource(KXVMSnapshotViewDataSource *source)
{
    snapshotDataSource_ = source;
    setDataSource(source != nullptr ? this : nullptr);
    setDelegate(source != nullptr ? this : nullptr);
}

// Puts a header before the first snapshot of each age group, without sorting, so the groups hold
// together only if the source lists newest first. Ages of 0, 3, 8, 20 and 31 days give seven rows:
// two snapshots, the week header, two snapshots, the month header, one snapshot. A header is thus
// directly followed by a snapshot row.
void KXVMSnapshotTableView::buildSnapshotsArray()
{
    rows_.clear();
    const long n = snapshotDataSource_ != nullptr ? snapshotDataSource_->snapshotsCount() : 0;
    NSDate *now = NSDate::date();
    bool week = false, month = false;
    for (long i = 0; i < n; i++) {
        NSDate *stamp = snapshotDataSource_->timestampForSnapshotWithIndex(i);
        // A snapshot without a timestamp counts as 0 days old and so brings in no header.
        const long age = stamp != nullptr ? NSCalendarDaysBetween(stamp, now) : 0;
        // Exactly 7 days is still recent, and exactly 30 still belongs to the week group.
        if (age > 30 && !month) {
            month = true;
            rows_.push_back({DUILocalizedString(kMonthHeader)->UTF8String(), -1});
        } else if (age > 7 && age <= 30 && !week) {
            week = true;
            rows_.push_back({DUILocalizedString(kWeekHeader)->UTF8String(), -1});
        }
        rows_.push_back({std::string(), i});
    }
}

void KXVMSnapshotTableView::reloadData()
{
    // The rows come first because the heights below are read from them. Five snapshots and two
    // headers make 5 * 50 + 2 * 25 = 300.
    buildSnapshotsArray();
    CGFloat height = 0;
    for (long row = 0; row < (long)rows_.size(); row++) {
        height += heightOfRow(row);
    }
    if (auto *clip = dynamic_cast<NSClipView *>(superview())) {
        // At least as tall as the clip view, so a short list still fills the visible area and
        // clicks below its last row reach the table.
        height = std::max(height, clip->frame().size.height);
        setFrameSize({clip->frame().size.width, height});
    }
    // Comes after the frame change because the column is fitted to the table's new width.
    sizeLastColumnToFit();
    NSTableView::reloadData();
}

std::vector<std::string> KXVMSnapshotTableView::rowHeaders() const
{
    std::vector<std::string> headers;
    for (const Row &row : rows_) {
        headers.push_back(row.header);
    }
    return headers;
}

bool KXVMSnapshotTableView::isGroupRow(long row) const
{
    return row >= 0 && row < (long)rows_.size() && rows_[(size_t)row].index < 0;
}

long KXVMSnapshotTableView::snapshotIndex(long row) const
{
    return row >= 0 && row < (long)rows_.size() ? rows_[(size_t)row].index : -1;
}

long KXVMSnapshotTableView::rowIndexForSnapshot(long index) const
{
    // Header rows hold -1, so without the check on index a lookup of -1 would find the first
    // header.
    for (size_t row = 0; index >= 0 && row < rows_.size(); row++) {
        if (rows_[row].index == index) {
            return (long)row;
        }
    }
    return -1;
}

// Reads the source afresh on each call, but by the index stored at the last reloadData().
id KXVMSnapshotTableView::objectValueForRow(long row) const
{
    if (row < 0 || row >= (long)rows_.size()) {
        return nullptr;
    }
    if (isGroupRow(row)) {
        return NSString::stringWithUTF8String(rows_[(size_t)row].header.c_str());
    }
    const long i = rows_[(size_t)row].index;
    NSMutableDictionary *value = NSMutableDictionary::dictionary();
    if (snapshotDataSource_ != nullptr) {
        value->setAnyObject(snapshotDataSource_->nameForSnapshotWithIndex(i), "name");
        value->setAnyObject(snapshotDataSource_->timestampForSnapshotWithIndex(i), "timestamp");
        value->setAnyObject(snapshotDataSource_->screenshotCellForSnapshotWithIndex(i),
                            "screenshot");
        value->setAnyObject(snapshotDataSource_->statusForSnapshotWithIndex(i), "status");
    }
    return value;
}

CGFloat KXVMSnapshotTableView::heightOfRow(long row) const
{
    return isGroupRow(row) ? kHeaderRowHeight : kSnapshotRowHeight;
}

// Walks down from the top because row heights differ. A row owns its upper edge but not its lower
// one: with a header in row 0, y = 24 is row 0 and y = 25 is row 1. Points below the last row give
// -1.
long KXVMSnapshotTableView::rowAtPoint(NSPoint point) const
{
    CGFloat top = 0;
    for (long row = 0; row < (long)rows_.size(); row++) {
        const CGFloat height = heightOfRow(row);
        if (point.y >= top && point.y < top + height) {
            return row;
        }
        top += height;
    }
    return -1;
}

std::vector<long> KXVMSnapshotTableView::selectedSnapshotIndexes() const
{
    std::vector<long> indexes;
    for (long row : selectedRowIndexes()) {
        const long index = snapshotIndex(row);
        if (index >= 0) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

// Filters out headers, applies the rest and restores the old selection if nothing is left, as when
// Command-clicking the only selected row. The selection can stay empty only if it was empty
// before. The delegate hears of it only when the set of rows really changed.
void KXVMSnapshotTableView::selectRowIndexes(const std::set<long> &rows, bool extend)
{
    std::set<long> snapshotRows;
    for (long row : rows) {
        if (shouldSelectRow(row)) {
            snapshotRows.insert(row);
        }
    }
    const std::set<long> before = selectedRowIndexes();
    NSTableView::selectRowIndexes(snapshotRows, extend);
    // An empty selection is not allowed.
    if (selectedRowIndexes().empty() && !before.empty()) {
        NSTableView::selectRowIndexes(before, false);
    }
    if (selectedRowIndexes() != before) {
        tableViewSelectionDidChange();
    }
}

void KXVMSnapshotTableView::setSelectedSnapshotIndexes(const std::vector<long> &indexes)
{
    std::set<long> rows;
    for (long index : indexes) {
        const long row = rowIndexForSnapshot(index);
        if (row >= 0) {
            rows.insert(row);
        }
    }
    const long count = snapshotDataSource_ != nullptr ? snapshotDataSource_->snapshotsCount() : 0;
    // With none of the indexes shown, the selection stays near its old place. Rows number at least
    // as many as snapshots, so the clamp to count - 1 stays inside the table: with 5 snapshots,
    // old row 6 becomes row 4.
    if (rows.empty() && count > 0) {
        long row = selectedRowIndexes().empty() ? 0 : *selectedRowIndexes().begin();
        row = std::min(row, count - 1);
        // The row above a header is a snapshot, since two headers never touch. Only a header in
        // row 0 reaches the next check, which moves to the first snapshot below it.
        if (row > 0 && isGroupRow(row)) {
            row--;
        }
        if (isGroupRow(row)) {
            row = rowIndexForSnapshot(0);
        }
        rows.insert(row);
    }
    const std::set<long> before = selectedRowIndexes();
    NSTableView::selectRowIndexes(rows, false);
    if (selectedRowIndexes() != before) {
        tableViewSelectionDidChange();
    }
}

void KXVMSnapshotTableView::tableViewSelectionDidChange()
{
    // An empty selection is not reported, so the delegate is called only with at least one row
    // selected.
    if (!selectedRowIndexes().empty() && snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionDidChangeInSnapshotView(this);
    }
}

void KXVMSnapshotTableView::mouseDown(NSEvent *event)
{
    if (event == nullptr) {
        return;
    }
    // Recorded even for a header or empty space, so that doubleClickAction() can tell such a click
    // from one on a snapshot.
    clickedRow_ = rowAtPoint(convertPointFromBase(event->locationInWindow()));
    if (clickedRow_ < 0 || isGroupRow(clickedRow_)) {
        return;
    }
    const unsigned flags = event->modifierFlags();
    if ((flags & NSEventModifierFlagCommand) != 0) {
        std::set<long> rows = selectedRowIndexes();
        if (!rows.erase(clickedRow_)) {
            rows.insert(clickedRow_);
        }
        selectRowIndexes(rows, false);
    } else if ((flags & NSEventModifierFlagShift) != 0 && !selectedRowIndexes().empty()) {
        // The anchor is the topmost selected row, not the row clicked first, and rows already
        // selected stay so. With row 4 selected, a Shift-click on 2 selects 2 to 4, and another on
        // 6 then selects 2 to 6. Headers in the range are dropped by selectRowIndexes().
        const long anchor = *selectedRowIndexes().begin();
        std::set<long> rows = selectedRowIndexes();
        for (long r = std::min(anchor, clickedRow_); r <= std::max(anchor, clickedRow_); r++) {
            rows.insert(r);
        }
        selectRowIndexes(rows, false);
    } else {
        // The row is selected before the action is sent, so the delegate finds the double-clicked
        // snapshot as the selection.
        selectRowIndexes({clickedRow_}, false);
        if (event->clickCount() == 2 && doubleAction() != nullptr) {
            NSApplicationSendAction(doubleAction(), target(), this);
        }
    }
}

void KXVMSnapshotTableView::doubleClickAction(id)
{
    if (snapshotIndex(clickedRow_) >= 0 && snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionWasDoubleClickedInSnapshotView(this);
    }
}

void KXVMSnapshotTableView::keyDown(NSEvent *event)
{
    // Only these keys go through key interpretation, which comes back as insertNewline:,
    // deleteBackward: or deleteForward:. The rest keep the base table's handling.
    if (KXVMSnapshotCommandKey(event) != 0) {
        interpretKeyEvents({event});
        return;
    }
    NSTableView::keyDown(event);
}

// Shares the double-click callback but does not look at clickedRow_, since the selection may have
// been made without the mouse.
void KXVMSnapshotTableView::insertNewline(id)
{
    if (snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionWasDoubleClickedInSnapshotView(this);
    }
}

void KXVMSnapshotTableView::deleteBackward(id)
{
    if (snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionWasDeletedInSnapshotView(this);
    }
}

void KXVMSnapshotTableView::deleteForward(id sender)
{
    deleteBackward(sender);
}

// The source's menu is the same wherever the click falls, and the selection is left as it is.
NSMenu *KXVMSnapshotTableView::menuForEvent(NSEvent *event)
{
    if (snapshotDataSource_ != nullptr) {
        return snapshotDataSource_->contextMenu();
    }
    return NSTableView::menuForEvent(event);
}
