// The head of the shared document controller's chain of action controllers while the
// application runs: while the library window is main, the power-on commands (shown as
// "Start Up") and the settings command act on the library's selected entry through the
// window; every other question and action goes down the chain unchanged. A power-on or
// settings action that arrives while the library window is not main does nothing. Main
// thread only.
#pragma once

#include "duiAction.h"

class KXLibraryActionController : public DUIActionController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool enabledStateForAction(DUIAction *action) override;
    NSString *menuTitleForAction(DUIAction *action) override;

    void vmPowerOn(id sender);
    void vmTogglePowerOnSuspend(id sender) { vmPowerOn(sender); }
    void vmTogglePowerOnSuspendAlt(id sender) { vmPowerOn(sender); }
    void showVMSettings(id sender);

    static bool isPowerOnSelector(SEL selector);
};
