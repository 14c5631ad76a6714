// The power aspect of a VM on a remote server: the state follows "runtime"."powerState", the
// allowed operations the VM's "disabledMethod" list, and the transition the first power task
// among the VM's recent tasks. Operations start server tasks; a hard one shows a blocking
// progress in the VM's progress manager. closeRequested stands for "stopped" (1 ms after the
// VM came to rest off or suspended) and requestedStateChanged for a transition that began or
// ended.
#pragma once

#include <set>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMPower.h"
#include "utfString.h"

#include <glibmm/object.h>

namespace cui {

class VM;

class VMPowerQOR : public VMPower {
public:
    // remoteVM: the VM's managed object, held for the back-end's life; owner is not owned.
    VMPowerQOR(const Glib::RefPtr<Glib::Object> &remoteVM, VM *owner);
    ~VMPowerQOR() override;

    bool CanPowerOn() override;
    bool CanPowerOff() override;
    bool CanReset() override;
    bool CanSuspend() override;
    int GetState() override { return mState; }
    bool IsChanging() override { return mChanging; }
    int GetRequestedState() override { return mRequestedState; }
    void SetPowerOptions(const AbortSlot &abort, const DoneSlot &done) override;
    // Start paused, resume, fast suspend and a softness other than hard or soft abort as not
    // supported.
    void DoPowerOp(int op, int option, bool startPaused, const AbortSlot &abort,
                   const DoneSlot &done) override;
    // Aborts at once as not supported.
    void GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done) override;

private:
    void OnDisabledMethodChanged();
    void OnRuntimeChanged();
    void OnPowerStateChanged();
    void OnRecentTaskChanged();
    void OnTaskInfoChanged();
    void CheckStopped();

    Glib::RefPtr<Glib::Object> mVM;
    Glib::RefPtr<Glib::Object> mRuntime;
    Glib::RefPtr<Glib::Object> mTask;
    std::set<utf::string> mDisabledMethods;
    VM *mVMOwner;
    sigc::connection mTaskInfoConnection;
    int mState = STATE_OFF;
    bool mChanging = false;
    int mRequestedState = STATE_OFF;
};

}  // namespace cui
