/*
 * Implements a row of equal-width segments that keeps a tag for each segment and at most one
 * selection. The tag vector is resized together with the segment count, and the selection is
 * either -1 or a valid index, so the range checks against segmentCount_ also protect the vector. A
 * click is mapped to a segment by its x position, goes through setSelectedSegment and then sends
 * the action. The cell's style can also be reached by selector through the class's method table.
 */
#include "appKitSegmentedControl.h"

#include <algorithm>

const NSClassInfo &NSSegmentedCell::Class()
{
    static const NSClassInfo info(
        "NSSegmentedCell", &NSCell::Class(),
        {{"segmentStyle", "q@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<NSSegmentedCell *>(self)->segmentStyle());
          }},
         {"setSegmentStyle:", "v@:q", [](id self, NSInvocation &inv) {
              static_cast<NSSegmentedCell *>(self)->setSegmentStyle(
                  (int)inv.arguments().at(0).integer);
              return NSArgument();
          }}});
    return info;
}

const NSClassInfo &NSSegmentedControl::Class()
{
    static const NSClassInfo info("NSSegmentedControl", &NSControl::Class());
    return info;
}

NSSegmentedControl::~NSSegmentedControl() {}

NSCell *NSSegmentedControl::cell() const
{
    // Made lazily from a const getter, which is why cell_ is mutable and the control's constness
    // is cast away for the back pointer.
    if (cell_ == nullptr) {
        cell_ = NSAdopt((new NSSegmentedCell)->initTextCell(""));
        cell_->setControlView(const_cast<NSSegmentedControl *>(this));
    }
    return cell_.get();
}

void NSSegmentedControl::setCell(NSCell *cell)
{
    if (cell == nullptr) {
        return;
    }
    cell_.reset(cell);
    cell_->setControlView(this);
}

void NSSegmentedControl::setSegmentCount(long count)
{
    // A negative count becomes 0. Going from 5 segments to 3 keeps the first three tags and clears
    // a selection of 3 or 4; added segments start with tag 0.
    segmentCount_ = count > 0 ? count : 0;
    tags_.resize((size_t)segmentCount_, 0);
    if (selectedSegment_ >= segmentCount_) {
        selectedSegment_ = -1;
    }
}

int NSSegmentedControl::tagForSegment(long segment) const
{
    return segment >= 0 && segment < segmentCount_ ? tags_[(size_t)segment] : 0;
}

void NSSegmentedControl::setTag(int tag, long segment)
{
    if (segment >= 0 && segment < segmentCount_) {
        tags_[(size_t)segment] = tag;
    }
}

void NSSegmentedControl::setSelectedSegment(long segment)
{
    // -1 is accepted and clears the selection.
    if (segment >= -1 && segment < segmentCount_) {
        selectedSegment_ = segment;
        setNeedsDisplay(true);
    }
}

bool NSSegmentedControl::selectSegmentWithTag(int tag)
{
    for (long i = 0; i < segmentCount_; i++) {
        // Segments without a tag of their own hold 0, so looking for 0 finds the first of those
        // too.
        if (tags_[(size_t)i] == tag) {
            setSelectedSegment(i);
            return true;
        }
    }
    return false;
}

void NSSegmentedControl::mouseDown(NSEvent *event)
{
    // Also keeps the width below from being divided by zero.
    if (segmentCount_ == 0 || !isEnabled()) {
        return;
    }
    const NSPoint at = convertPointFromBase(event->locationInWindow());
    const CGFloat width = bounds().size.width / (CGFloat)segmentCount_;
    if (at.x < 0 || width <= 0 || at.y < 0 || at.y > bounds().size.height) {
        return;
    }
    // At width 300 with 3 segments, x 250 gives 2; x 300, the right edge itself, gives 3 and is
    // brought back to 2.
    const long segment = std::min(segmentCount_ - 1, (long)(at.x / width));
    // Selected before the action is sent, so a target that reads selectedSegment sees the new one.
    setSelectedSegment(segment);
    sendAction();
}
