// The power aspect of a local VM: it follows the execution state the VM process writes
// below "rux/execState/" and issues power operations as commands on the VM's "cmd/##/".
#pragma once

#include "cuiVMPower.h"
#include "dudoProxy.h"

namespace cui {

class VMPowerDUDO : public VMPower {
public:
    // Reads the current and the requested state before it returns.
    VMPowerDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~VMPowerDUDO() override;

    bool CanPowerOn() override { return true; }
    bool CanPowerOff() override { return true; }
    bool CanReset() override { return true; }
    bool CanSuspend() override { return true; }
    int GetState() override { return mState; }
    bool IsChanging() override { return mState != mRequestedState; }
    int GetRequestedState() override { return mRequestedState; }
    void SetPowerOptions(const AbortSlot &abort, const DoneSlot &done) override;
    void DoPowerOp(int op, int option, bool startPaused, const AbortSlot &abort,
                   const DoneSlot &done) override;
    void GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done) override;

private:
    void OnExecStateChanged();
    void OnRequestedStateChanged();
    void OnRequestStatusChanged(DudoUpdateInfo *updates);
    void CloseCheck();
    // Reads the state text inside one transaction; empty when there is none to apply.
    utf::string ReadExecStateText();
    void ApplyState(int state);
    const char *OpText(int op);

    dudo::Ctx mVmCtx;
    int mState = STATE_OFF;
    int mRequestedState = STATE_OFF;
};

}  // namespace cui
