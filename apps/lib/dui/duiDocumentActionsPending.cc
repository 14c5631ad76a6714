// The actions for a power code and for a view mode.
#include "duiDocumentActionController.h"
#include "vm_assert.h"

DUIAction *DUIPowerActionForState(int powerState, bool alternate)
{
    static const char *const primary[] = {
        "vmPowerOff:", "vmPowerOn:",    "vmPowerOff:",    "vmPowerSuspend:",
        "vmPowerOn:",  "vmPowerReset:", "vmPowerSuspend:"};
    static const char *const alternates[] = {
        "vmPowerOffAlt:", "vmPowerOnAlt:",    "vmPowerOffAlt:",    "vmPowerSuspendAlt:",
        "vmPowerOnAlt:",  "vmPowerResetAlt:", "vmPowerSuspendAlt:"};
    if (powerState < 0 || powerState > 6) {
        return nullptr;
    }
    const char *name = alternate ? alternates[powerState] : primary[powerState];
    return DUIActionMake(sel_registerName(name), nullptr, 0);
}

DUIAction *DUIViewModeActionForMode(int viewMode)
{
    switch (viewMode) {
        case 1:
            return DUIActionMake(sel_registerName("switchToSingleWindowViewMode:"), nullptr, 0);
        case 2:
            return DUIActionMake(sel_registerName("toggleViewModeFullScreen:"), nullptr, 0);
        case 3:
            return DUIActionMake(sel_registerName("toggleViewModeSeamwork:"), nullptr, 0);
        case 4:
            return nullptr;
        default:
            NOT_REACHED();
    }
}
