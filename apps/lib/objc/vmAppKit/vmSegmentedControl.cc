#include "vmSegmentedControl.h"

#include "appKitWindow.h"

const NSClassInfo &VMSegmentedControl::Class()
{
    static const NSClassInfo info("VMSegmentedControl", &NSSegmentedControl::Class());
    return info;
}

void VMSegmentedControl::setSegmentStyle(int style)
{
    if (!NSSendIfAnswered(cell(), "setSegmentStyle:", {NSArgument::Integer(style)})) {
        NSSendIfAnswered(cell(), "setSegmentedCellStyle:", {NSArgument::Integer(style)});
    }
}

int VMSegmentedControl::segmentStyle() const
{
    NSArgument answer;
    if (!NSSendIfAnswered(cell(), "segmentStyle", {}, &answer)) {
        NSSendIfAnswered(cell(), "segmentedCellStyle", {}, &answer);
    }
    return (int)answer.integer;
}
