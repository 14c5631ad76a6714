#include "quartzEventSource.h"

#include "notificationCenter.h"

struct CGEventSource {
    CGEventSourceStateID state;
};

namespace {

CGEventFlags gFlags = 0;
uint32 gButtons = 0;
bool gAvailable = true;

}  // namespace

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID)
{
    if (!gAvailable || stateID < kCGEventSourceStatePrivate ||
        stateID > kCGEventSourceStateHIDSystemState) {
        return nullptr;
    }
    return new CGEventSource{stateID};
}

void CGEventSourceRelease(CGEventSourceRef source)
{
    delete source;
}

uint32 CGEventSourceGetKeyboardType(CGEventSourceRef source)
{
    return source != nullptr ? LMGetKbdType() : 0;
}

CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID)
{
    return stateID == kCGEventSourceStatePrivate ? 0 : gFlags;
}

Bool CGEventSourceButtonState(CGEventSourceStateID stateID, CGMouseButton button)
{
    return stateID != kCGEventSourceStatePrivate && button < 32 && (gButtons >> button & 1) != 0;
}

void QuartzEventSource_SetButtonsState(uint32 buttons)
{
    gButtons = buttons;
}

void QuartzEventSource_SetFlagsState(CGEventFlags flags)
{
    gFlags = flags;
}

void QuartzEventSource_SetAvailable(Bool available)
{
    gAvailable = available;
}

Bool QuartzInputMenu_SelectKeyboardLayout(const char *inputSourceID)
{
    if (!CarbonKeyboardLayout_Select(inputSourceID)) {
        return FALSE;
    }
    foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
        kCarbonInputSourceChangedNotification, "", nullptr, true);
    return TRUE;
}
