// The power aspect of a VM: its power state, the state a running operation heads for, and
// the power operations. One implementation serves local VMs over their DUDO tree.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiScreenshot.h"

namespace cui {

class VMPower : public sigc::trackable {
public:
    enum State { STATE_ON = 1, STATE_OFF = 2, STATE_SUSPENDED = 3, STATE_FAST_SUSPENDED = 6 };
    enum Op {
        OP_POWER_ON = 1,
        OP_POWER_OFF = 2,
        OP_SUSPEND = 3,
        OP_RESUME = 4,
        OP_RESET = 5,
        OP_FAST_SUSPEND = 6,
    };
    enum Option { OPTION_HARD = 0, OPTION_SOFT = 1 };

    VMPower() = default;
    VMPower(const VMPower &) = delete;
    VMPower &operator=(const VMPower &) = delete;
    virtual ~VMPower() = default;

    virtual bool CanPowerOn() = 0;
    virtual bool CanPowerOff() = 0;
    virtual bool CanReset() = 0;
    virtual bool CanSuspend() = 0;
    virtual int GetState() = 0;
    virtual bool IsChanging() = 0;
    virtual int GetRequestedState() = 0;
    // Puts the power-on view options back to plain values.
    virtual void SetPowerOptions(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void DoPowerOp(int op, int option, bool startPaused, const AbortSlot &abort,
                           const DoneSlot &done) = 0;
    // The images saved with the suspended state.
    virtual void GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done) = 0;

    // The state changed, or a powered-on state was reported again.
    sigc::signal<void> stateChanged;
    // The VM ended up stopped after a failed power-on, or stopped while a power-off action
    // or a broken VM-process connection was reported.
    sigc::signal<void> closeRequested;
    sigc::signal<void> requestedStateChanged;
};

}  // namespace cui
