// Segmented controls: a row of segments whose look is the cell's segment style, reached by
// selector (setSegmentStyle:, segmentStyle) as callers ask the cell whether it has them.
#pragma once

#include "appKitCell.h"

enum NSSegmentStyle : int {
    NSSegmentStyleAutomatic = 0,
    NSSegmentStyleRounded = 1,
    NSSegmentStyleTexturedRounded = 2,
    NSSegmentStyleRoundRect = 3,
    NSSegmentStyleTexturedSquare = 4,
    NSSegmentStyleCapsule = 5,
    NSSegmentStyleSmallSquare = 6,
};

class NSSegmentedCell : public NSCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    int segmentStyle() const { return segmentStyle_; }
    void setSegmentStyle(int style) { segmentStyle_ = style; }

private:
    int segmentStyle_ = NSSegmentStyleAutomatic;
};

class NSSegmentedControl : public NSControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A segmented cell made on first use; retained. Any cell may be set.
    NSCell *cell() const;
    void setCell(NSCell *cell);
    long segmentCount() const { return segmentCount_; }
    void setSegmentCount(long count) { segmentCount_ = count > 0 ? count : 0; }

protected:
    ~NSSegmentedControl() override;

private:
    mutable NSCell *cell_ = nullptr;
    long segmentCount_ = 0;
};
