// A matrix of cells in rows and columns, all of one size and spaced evenly; new cells are
// copies of the prototype.
#pragma once

#include <vector>

#include "appKitCell.h"

enum NSMatrixMode : int {
    NSRadioModeMatrix = 0,
    NSHighlightModeMatrix = 1,
    NSListModeMatrix = 2,
    NSTrackModeMatrix = 3,
};

class NSMatrix : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The prototype is retained; the matrix starts with the rows and columns of its copies,
    // each the prototype's cell size, at least as wide as the frame's share of a column.
    NSMatrix *initWithFrame(NSRect frame, int mode, NSCell *prototype, int rows, int columns);

    int mode() const { return mode_; }
    NSCell *prototype() const { return prototype_.get(); }
    int numberOfRows() const { return rows_; }
    int numberOfColumns() const { return columns_; }
    // Row by row; retained.
    std::vector<NSCell *> cells() const { return NSHeldObjects(cells_); }
    NSCell *cellAtRow(int row, int column) const;
    NSSize cellSize() const { return cellSize_; }
    void setCellSize(NSSize size) { cellSize_ = size; }
    NSSize intercellSpacing() const { return spacing_; }
    void setIntercellSpacing(NSSize spacing) { spacing_ = spacing; }
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // Makes the matrix rows by columns, keeping the cells that still fit and filling the rest
    // with copies of the prototype.
    void renewRows(int rows, int columns);
    // Inserts a column at the index holding the cells (one per row; missing ones are copies
    // of the prototype; extra rows are added when there are more cells than rows).
    void insertColumn(int column, const std::vector<NSCell *> &cells);
    void removeColumn(int column);
    // The frame's size becomes that of the cells and their spacing.
    void sizeToCells();
    void sizeToFit() { sizeToCells(); }
    // The selected cell: in radio mode the one whose state is on; nil without one.
    NSCell *selectedCell() const;
    // Turns that cell on (in radio mode every other off); out of range, with an empty
    // selection allowed, every cell off.
    void selectCellAtRow(int row, int column);
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool on) { allowsEmptySelection_ = on; }
    // A click on an enabled cell selects it and sends the action.
    void mouseDown(NSEvent *event) override;
    // The frame of a cell in the matrix's coordinates (flipped: row 0 at the top).
    NSRect cellFrameAtRow(int row, int column) const;
    bool isFlipped() const override { return true; }
    void drawRect(NSRect dirtyRect) override;

protected:
    ~NSMatrix() override;

private:
    NSHolder<NSCell> makeCellCopy();
    int mode_ = NSRadioModeMatrix;
    NSHolder<NSCell> prototype_;
    int rows_ = 0;
    int columns_ = 0;
    std::vector<NSHolder<NSCell>> cells_;
    NSSize cellSize_;
    NSSize spacing_;
    id delegate_ = nullptr;
    bool allowsEmptySelection_ = true;
};
