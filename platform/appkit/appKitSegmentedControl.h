// Segmented controls: a row of segments whose look is the cell's segment style, reached by
// selector (setSegmentStyle:, segmentStyle) as callers ask the cell whether it has them.
#pragma once

#include <vector>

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
    void setSegmentCount(long count);
    // Each segment's tag (0 until set) and the one selected segment (-1 for none); indexes
    // outside the segments are ignored.
    int tagForSegment(long segment) const;
    void setTag(int tag, long segment);
    long selectedSegment() const { return selectedSegment_; }
    void setSelectedSegment(long segment);
    // Selects the first segment of the tag; FALSE (nothing changed) when none has it.
    bool selectSegmentWithTag(int tag);
    // The tag of the selected segment, 0 for none.
    int selectedTag() const { return tagForSegment(selectedSegment_); }
    // A click on a segment selects it and sends the action.
    void mouseDown(NSEvent *event) override;

protected:
    ~NSSegmentedControl() override;

private:
    mutable NSHolder<NSCell> cell_;
    long segmentCount_ = 0;
    std::vector<int> tags_;
    long selectedSegment_ = -1;
};
