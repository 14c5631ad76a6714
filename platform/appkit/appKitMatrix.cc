/*
 * Lays out a grid of cells in one control, draws them and turns clicks into a selection and an
 * action. The cells lie row after row in one vector, the cell at (row, column) at row * columns_ +
 * column, so each change of shape builds a new vector with the old column count and only then
 * updates the counts. Places without a given cell are filled with copies of the prototype, so
 * drawing and hit testing can use every place without a null check.
 */
#include "appKitMatrix.h"

#include <algorithm>

const NSClassInfo &NSMatrix::Class()
{
    static const NSClassInfo info("NSMatrix", &NSControl::Class());
    return info;
}

NSMatrix *NSMatrix::initWithFrame(NSRect frame, int mode, NSCell *prototype, int rows, int columns)
{
    NSControl::initWithFrame(frame);
    mode_ = mode;
    prototype_.reset(prototype);
    if (prototype_ != nullptr) {
        cellSize_ = prototype_->cellSize();
        // The cells are as wide as the frame gives each column where the prototype's title
        // needs less: an untitled prototype's cells still show the titles set later.
        if (columns > 0) {
            // For a frame 300 wide with 3 columns, a prototype 60 wide gives cells 100 wide; one
            // 120 wide stays at 120.
            cellSize_.width = std::max(cellSize_.width, frame.size.width / columns);
        }
    }
    renewRows(rows, columns);
    return this;
}

NSMatrix::~NSMatrix() {}

// Builds a new cell from selected properties of the prototype; its state is not among them. A
// prototype that is no button cell, or none at all, gives a plain NSCell.
NSHolder<NSCell> NSMatrix::makeCellCopy()
{
    NSHolder<NSCell> cell;
    if (prototype_ != nullptr && prototype_->isKindOfClass(NSButtonCell::Class())) {
        auto *from = static_cast<NSButtonCell *>(prototype_.get());
        auto *button = new NSButtonCell;
        button->setBezelStyle(from->bezelStyle());
        button->setButtonType(from->buttonType());
        button->setImagePosition(from->imagePosition());
        // Carried over only where the prototype had it set explicitly.
        if (from->isBorderedSet()) {
            button->setBordered(from->isBordered());
        }
        cell = NSHolder<NSCell>::Adopt(button);
    } else {
        cell = NSAdopt(new NSCell);
    }
    if (prototype_ != nullptr) {
        cell->setTitle(prototype_->title());
        cell->setControlSize(prototype_->controlSize());
        cell->setFont(prototype_->font());
    }
    cell->setControlView(this);
    return cell;
}

NSCell *NSMatrix::cellAtRow(int row, int column) const
{
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
        return nullptr;
    }
    return cells_[static_cast<size_t>(row) * columns_ + column].get();
}

// Resizes the grid, keeping each cell whose row and column still exist: going from 2 x 2 to 3 x 3
// keeps four cells and makes five. Negative counts become 0.
void NSMatrix::renewRows(int rows, int columns)
{
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    std::vector<NSHolder<NSCell>> cells;
    cells.reserve(static_cast<size_t>(rows) * columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Looks up by the old rows_ and columns_, which is why both are assigned only after
            // the loop.
            NSCell *kept = cellAtRow(r, c);
            cells.push_back(kept != nullptr ? NSHolder<NSCell>(kept) : makeCellCopy());
        }
    }
    cells_ = std::move(cells);
    rows_ = rows;
    columns_ = columns;
}

// The new column takes its cells from the top down; null entries and rows beyond the end of the
// vector get prototype copies. More cells than rows lengthen the grid, and a column out of range
// goes to the nearer end.
void NSMatrix::insertColumn(int column, const std::vector<NSCell *> &cells)
{
    column = std::clamp(column, 0, columns_);
    int rows = std::max(rows_, static_cast<int>(cells.size()));
    if (columns_ == 0) {
        // With no columns there are no cells to renew, so setting the count is enough.
        rows_ = rows;
    } else if (rows > rows_) {
        renewRows(rows, columns_);
    }
    std::vector<NSHolder<NSCell>> grown;
    grown.reserve(static_cast<size_t>(rows_) * (columns_ + 1));
    for (int r = 0; r < rows_; ++r) {
        // Runs one past the old last column to cover the wider row. Inserting at 1 into two
        // columns gives old 0, new, old 1, hence c - 1 after the new place.
        for (int c = 0; c <= columns_; ++c) {
            if (c == column) {
                NSCell *cell =
                    r < static_cast<int>(cells.size()) && cells[r] != nullptr ? cells[r] : nullptr;
                if (cell != nullptr) {
                    cell->setControlView(this);
                }
                grown.push_back(cell != nullptr ? NSHolder<NSCell>(cell) : makeCellCopy());
            } else {
                grown.push_back(
                    cells_[static_cast<size_t>(r) * columns_ + (c < column ? c : c - 1)]);
            }
        }
    }
    cells_ = std::move(grown);
    ++columns_;
}

void NSMatrix::removeColumn(int column)
{
    if (column < 0 || column >= columns_) {
        return;
    }
    std::vector<NSHolder<NSCell>> kept;
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            if (c != column) {
                kept.push_back(std::move(cells_[static_cast<size_t>(r) * columns_ + c]));
            }
        }
    }
    cells_ = std::move(kept);
    --columns_;
    if (columns_ == 0) {
        // A grid without columns starts afresh, so the next insertColumn takes its row count from
        // the cells it is given.
        rows_ = 0;
    }
}

void NSMatrix::sizeToCells()
{
    auto extent = [](int count, CGFloat size, CGFloat gap) {
        // Gaps lie only between cells: 3 columns of 100 with a gap of 4 make 308. Without the test
        // a count of 0 would give a negative size.
        return count > 0 ? count * size + (count - 1) * gap : 0;
    };
    setFrameSize(NSMakeSize(extent(columns_, cellSize_.width, spacing_.width),
                            extent(rows_, cellSize_.height, spacing_.height)));
}

NSRect NSMatrix::cellFrameAtRow(int row, int column) const
{
    // Computed without a range check, in the matrix's own coordinates; with cells 100 wide and a
    // gap of 4, column 2 starts at 208.
    return NSMakeRect(column * (cellSize_.width + spacing_.width),
                      row * (cellSize_.height + spacing_.height), cellSize_.width,
                      cellSize_.height);
}

void NSMatrix::drawRect(NSRect)
{
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            cells_[static_cast<size_t>(r) * columns_ + c]->drawWithFrame(cellFrameAtRow(r, c),
                                                                         this);
        }
    }
}

NSCell *NSMatrix::selectedCell() const
{
    // The first cell in row order that is not off, which includes a mixed state.
    for (NSCell *cell : NSHeldObjects(cells_)) {
        if (cell->state() != NSOffState) {
            return cell;
        }
    }
    return nullptr;
}

void NSMatrix::selectCellAtRow(int row, int column)
{
    NSCell *chosen = cellAtRow(row, column);
    // A place outside the grid stands for selecting nothing: ignored unless an empty selection is
    // allowed, otherwise it turns all cells off in any mode.
    if (chosen == nullptr && !allowsEmptySelection_) {
        return;
    }
    // In modes other than radio the cells already on stay on beside the chosen one.
    if (mode_ == NSRadioModeMatrix || chosen == nullptr) {
        for (NSCell *cell : NSHeldObjects(cells_)) {
            if (cell != chosen) {
                cell->setState(NSOffState);
            }
        }
    }
    if (chosen != nullptr) {
        chosen->setState(NSOnState);
    }
    setNeedsDisplay(true);
}

void NSMatrix::mouseDown(NSEvent *event)
{
    if (!isEnabled()) {
        return;
    }
    const NSPoint at = convertPointFromBase(event->locationInWindow());
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            // The rectangle excludes its far edges, so cells that touch never both match, and a
            // click in a gap does nothing.
            if (NSPointInRect(at, cellFrameAtRow(r, c))) {
                NSCell *cell = cellAtRow(r, c);
                if (!cell->isEnabled()) {
                    return;
                }
                // Selected before the action is sent, so that its receiver already finds the new
                // state in selectedCell.
                selectCellAtRow(r, c);
                sendAction();
                return;
            }
        }
    }
}
