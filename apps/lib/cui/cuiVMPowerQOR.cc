// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMPowerQOR.h"

#include <string.h>

#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "gmorelError.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

// The server methods of the recent tasks that move the power state, with the state they head
// for, in the order they are tested.
const struct {
    const char *method;
    int target;
} kPowerTasks[] = {
    {"qor.VirtualMachine.powerOn", VMPower::STATE_ON},
    {"qor.VirtualMachine.powerOff", VMPower::STATE_OFF},
    {"qor.VirtualMachine.suspend", VMPower::STATE_SUSPENDED},
    {"qor.VirtualMachine.reset", VMPower::STATE_ON},
    {"qor.VirtualMachine.shutdownGuest", VMPower::STATE_OFF},
    {"qor.VirtualMachine.rebootGuest", VMPower::STATE_ON},
    {"qor.VirtualMachine.standbyGuest", VMPower::STATE_SUSPENDED},
};

// The target state of a task's identifier; 0 for a task that moves no power state.
int TargetOf(const char *id)
{
    for (const auto &task : kPowerTasks) {
        if (strstr(id, task.method) != nullptr) {
            return task.target;
        }
    }
    return 0;
}

}  // namespace

VMPowerQOR::VMPowerQOR(const Glib::RefPtr<Glib::Object> &remoteVM, VM *owner)
    : mVM(remoteVM), mVMOwner(owner)
{
    gmorel::WatchProperty(mVM, "disabledMethod",
                          sigc::mem_fun(*this, &VMPowerQOR::OnDisabledMethodChanged));
    gmorel::WatchProperty(mVM, "runtime", sigc::mem_fun(*this, &VMPowerQOR::OnRuntimeChanged));
    gmorel::WatchProperty(mVM, "recentTask",
                          sigc::mem_fun(*this, &VMPowerQOR::OnRecentTaskChanged));
}

VMPowerQOR::~VMPowerQOR()
{
    notify_callbacks();
    mTaskInfoConnection.disconnect();
}

bool VMPowerQOR::CanPowerOn()
{
    return mDisabledMethods.count("PowerOnVM_Task") == 0;
}

bool VMPowerQOR::CanPowerOff()
{
    return mDisabledMethods.count("PowerOffVM_Task") == 0;
}

bool VMPowerQOR::CanReset()
{
    return mDisabledMethods.count("ResetVM_Task") == 0;
}

bool VMPowerQOR::CanSuspend()
{
    return mDisabledMethods.count("SuspendVM_Task") == 0;
}

void VMPowerQOR::SetPowerOptions(const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

void VMPowerQOR::DoPowerOp(int op, int option, bool startPaused, const AbortSlot &abort,
                           const DoneSlot &done)
{
    bool supported = op == OP_POWER_ON || op == OP_POWER_OFF || op == OP_SUSPEND || op == OP_RESET;
    if (startPaused || (option != OPTION_HARD && option != OPTION_SOFT) || !supported) {
        Log("VMPowerQOR: power operation %d (softness %d%s) is not supported\n", op, option,
            startPaused ? ", paused" : "");
        gmorel::AbortNotSupported(abort);
        return;
    }
    bool soft = option == OPTION_SOFT;
    GObject *vm = Raw(mVM);
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(done);
    listener->ConnectAbort(abort);
    const char *text = nullptr;
    switch (op) {
        case OP_POWER_ON:
            text = "@&!*@*@(msg.cui.poweringOnEllipsis)Powering on...";
            tessel_qor_virtual_machine_power_on(vm, nullptr, listener->gobj());
            listener->aborted.connect(
                sigc::hide(sigc::hide(sigc::mem_fun(*this, &VMPowerQOR::CheckStopped))));
            break;
        case OP_POWER_OFF:
            if (soft) {
                tessel_qor_virtual_machine_shutdown_guest(vm, listener->gobj());
            } else {
                text = "@&!*@*@(msg.cui.poweringOffEllipsis)Powering off...";
                tessel_qor_virtual_machine_power_off(vm, listener->gobj());
            }
            break;
        case OP_SUSPEND:
            if (soft) {
                tessel_qor_virtual_machine_standby_guest(vm, listener->gobj());
            } else {
                text = "@&!*@*@(msg.cui.suspendingEllipsis)Suspending...";
                tessel_qor_virtual_machine_suspend(vm, listener->gobj());
            }
            break;
        default:
            if (soft) {
                tessel_qor_virtual_machine_reboot_guest(vm, listener->gobj());
            } else {
                text = "@&!*@*@(msg.cui.resettingEllipsis)Resetting...";
                tessel_qor_virtual_machine_reset(vm, listener->gobj());
            }
            break;
    }
    if (text != nullptr && mVMOwner != nullptr) {
        progress::Progress::Ref entry(
            new progress::ProgressListener(listener, GetLocalString(text), true));
        mVMOwner->GetProgressMgr()->AddProgress(entry);
    }
}

void VMPowerQOR::GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMPowerQOR::OnDisabledMethodChanged()
{
    mDisabledMethods.clear();
    for (const utf::string &method : gmorel::GetTextsProperty(Raw(mVM), "disabledMethod")) {
        mDisabledMethods.insert(method);
    }
}

void VMPowerQOR::OnRuntimeChanged()
{
    mRuntime = gmorel::GetObjectProperty(Raw(mVM), "runtime");
    gmorel::WatchProperty(mRuntime, "powerState",
                          sigc::mem_fun(*this, &VMPowerQOR::OnPowerStateChanged));
}

void VMPowerQOR::OnPowerStateChanged()
{
    int value = gmorel::GetIntProperty(Raw(mRuntime), "powerState");
    int state = 0;
    switch (value) {
        case 0:
            state = STATE_OFF;
            break;
        case 1:
            state = STATE_ON;
            break;
        case 2:
            state = STATE_SUSPENDED;
            break;
        default:
            Log("VMPowerQOR: power state %d is not understood; the state stays %d\n", value,
                mState);
            return;
    }
    if (state == mState) {
        return;
    }
    mState = state;
    stateChanged.emit();
    if (state == STATE_OFF || state == STATE_SUSPENDED) {
        CheckStopped();
    }
}

void VMPowerQOR::CheckStopped()
{
    if (mState == STATE_ON || IsChanging() || !ScheduleCallback) {
        return;
    }
    // Bound to the signal: destroying the back-end cancels the call.
    ScheduleCallback(closeRequested.make_slot(), 1);
}

void VMPowerQOR::OnRecentTaskChanged()
{
    if (mTask) {
        return;
    }
    for (const Glib::RefPtr<Glib::Object> &task :
         gmorel::GetObjectsProperty(Raw(mVM), "recentTask")) {
        int target = TargetOf(gmorel_managed_object_get_id(task->gobj()));
        if (target == 0) {
            continue;
        }
        mRequestedState = target;
        mTask = task;
        mTaskInfoConnection = gmorel::ConnectProperty(
            mTask, "info", sigc::mem_fun(*this, &VMPowerQOR::OnTaskInfoChanged));
        OnTaskInfoChanged();
        return;
    }
}

void VMPowerQOR::OnTaskInfoChanged()
{
    if (!mTask) {
        return;
    }
    Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(mTask->gobj(), "info");
    if (!info) {
        return;
    }
    int state = gmorel::GetIntProperty(info->gobj(), "state");
    switch (state) {
        case 0:
        case 1:
            if (!mChanging) {
                mChanging = true;
                requestedStateChanged.emit();
            }
            return;
        case 2:
        case 3:
            break;
        default:
            Log("VMPowerQOR: task state %d is not understood\n", state);
            return;
    }
    mTask.reset();
    mTaskInfoConnection.disconnect();
    if (mChanging) {
        mChanging = false;
        requestedStateChanged.emit();
        OnRecentTaskChanged();
    }
}

}  // namespace cui
