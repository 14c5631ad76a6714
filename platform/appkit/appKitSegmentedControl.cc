#include "appKitSegmentedControl.h"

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

NSSegmentedControl::~NSSegmentedControl()
{
    NSRelease(cell_);
}

NSCell *NSSegmentedControl::cell() const
{
    if (cell_ == nullptr) {
        cell_ = (new NSSegmentedCell)->initTextCell("");
        cell_->setControlView(const_cast<NSSegmentedControl *>(this));
    }
    return cell_;
}

void NSSegmentedControl::setCell(NSCell *cell)
{
    if (cell == nullptr) {
        return;
    }
    cell->retain();
    NSRelease(cell_);
    cell_ = cell;
    cell_->setControlView(this);
}
