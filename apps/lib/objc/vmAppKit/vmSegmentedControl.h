// A segmented control whose segment style works with cells of either interface: the segment
// style operations when the cell has them, else the older segmented-cell-style ones with the
// same values.
#pragma once

#include "appKitSegmentedControl.h"

class VMSegmentedControl : public NSSegmentedControl {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void setSegmentStyle(int style);
    // 0 when the cell has neither operation.
    int segmentStyle() const;
};
