// The VM's cached power-operation state, its busy test and the capability tests built on them.
#include "cuiFeatures.h"
#include "cuiGuestOSTable.h"
#include "cuiHardwareVersion.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiKoruServer.h"
#include "cuiMks.h"
#include "cuiReplayMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

namespace {

struct BusySource {
    VM::BusyFlags flag;
    const char *logLine;
};

const BusySource kBusySources[] = {
    {VM::BUSY_DUDO, "VM::GetBusy - BUSY_DUDO\n"},     {VM::BUSY_VMHS, "VM::GetBusy - BUSY_VMHS\n"},
    {VM::BUSY_POWER, "VM::GetBusy - BUSY_POWER\n"},   {VM::BUSY_CUI, "VM::GetBusy - BUSY_CUI\n"},
    {VM::BUSY_REPLAY, "VM::GetBusy - BUSY_REPLAY\n"},
};

struct PowerOpTexts {
    const char *soft;
    const char *hard;
};

const int kPowerOn = 1;
const int kPowerOff = 2;
const int kSuspend = 3;
const int kResume = 4;
const int kReset = 5;

// Indexed by operation 1-5; the resume row stands at 4.
const PowerOpTexts kTooltips[] = {
    {nullptr, nullptr},
    {"@&!*@*@(msg.cui.vm.tooltip.powerOn.soft.linux)Start up this guest operating system",
     "@&!*@*@(msg.cui.vm.tooltip.powerOn.hard.linux)Power on this virtual machine"},
    {"@&!*@*@(msg.cui.vm.tooltip.powerOff.soft.linux)Shut down this guest operating system",
     "@&!*@*@(msg.cui.vm.tooltip.powerOff.hard.linux)Power off this virtual machine"},
    {"@&!*@*@(msg.cui.vm.tooltip.suspend.soft.linux)Suspend this guest operating system",
     "@&!*@*@(msg.cui.vm.tooltip.suspend.hard.linux)Suspend this virtual machine"},
    {"@&!*@*@(msg.cui.vm.tooltip.resume.soft.linux)Resume this guest operating system",
     "@&!*@*@(msg.cui.vm.tooltip.resume.hard.linux)Resume this virtual machine"},
    {"@&!*@*@(msg.cui.vm.tooltip.reset.soft.linux)Restart this guest operating system",
     "@&!*@*@(msg.cui.vm.tooltip.reset.hard.linux)Reset this virtual machine"},
};

const PowerOpTexts kShortLabels[] = {
    {nullptr, nullptr},
    {"@&!*@*@(msg.cui.vm.shortLabel.powerOn.soft)Start Up",
     "@&!*@*@(msg.cui.vm.shortLabel.powerOn.hard)Power On"},
    {"@&!*@*@(msg.cui.vm.shortLabel.powerOff.soft)Shut Down",
     "@&!*@*@(msg.cui.vm.shortLabel.powerOff.hard)Power Off"},
    {"@&!*@*@(msg.cui.vm.shortLabel.suspend)Suspend",
     "@&!*@*@(msg.cui.vm.shortLabel.suspend)Suspend"},
    {"@&!*@*@(msg.cui.vm.shortLabel.resume)Resume", "@&!*@*@(msg.cui.vm.shortLabel.resume)Resume"},
    {"@&!*@*@(msg.cui.vm.shortLabel.reset.soft)Restart",
     "@&!*@*@(msg.cui.vm.shortLabel.reset.hard)Reset"},
};

// The row of table for op, or null for an operation outside 1-5.
const PowerOpTexts *PowerOpRow(const PowerOpTexts *table, VM *vm, int op)
{
    if (op < kPowerOn || op > kReset) {
        return nullptr;
    }
    bool resume = op == kResume;
    if (op == kPowerOn && vm != nullptr) {
        int suspend = vm->GetSuspendActionState();
        resume = suspend == VM::ACTION_PENDING || suspend == VM::ACTION_CURRENT;
    }
    return &table[resume ? kResume : op];
}

utf::string PowerOpText(const PowerOpTexts *table, VM *vm, int op, int option)
{
    const PowerOpTexts *row = PowerOpRow(table, vm, op);
    if (row == nullptr) {
        return utf::string();
    }
    return GetLocalString(VM::ResolvePowerType(vm, op, option) == 1 ? row->soft : row->hard);
}

}  // namespace

int VM::PowerState()
{
    return mPower ? mPower->GetState() : 0;
}

bool VM::ReplayAvailable() const
{
    return Features::Get().recordReplay && mReplayMgr && mReplayMgr->IsAvailable();
}

bool VM::IsBusyAt(unsigned flag)
{
    switch (flag) {
        case BUSY_DUDO:
            return mStatus && mStatus->GetState() == VMStatus::STATE_BUSY;
        case BUSY_VMHS:
            return mCtx && (*mCtx)["vmhsBusy/#/"].Iterate().IsValid();
        case BUSY_POWER:
            return mPower && mPower->IsChanging();
        case BUSY_CUI:
            return mCuiBusyCount != 0;
        case BUSY_REPLAY:
            return ReplayAvailable() && (mReplayMgr->GetState() == ReplayMgr::STATE_REPLAYING ||
                                         mReplayMgr->IsBusy());
        default:
            return false;
    }
}

bool VM::GetBusy(unsigned mask, bool log)
{
    for (const BusySource &source : kBusySources) {
        if ((mask & source.flag) != 0 && IsBusyAt(source.flag)) {
            if (log) {
                Log("%s", source.logLine);
            }
            return true;
        }
    }
    return false;
}

void VM::BeginCuiBusy()
{
    mCuiBusyCount++;
    stateChanged.emit();
    UpdatePowerOpState();
}

void VM::EndCuiBusy()
{
    if (mCuiBusyCount == 0) {
        Warning("cui::VM::EndCuiBusy: ended without a begin\n");
        return;
    }
    mCuiBusyCount--;
    stateChanged.emit();
    UpdatePowerOpState();
}

void VM::SetPendingActionStates(int requested)
{
    mPowerOnActionState = requested == VMPower::STATE_ON ? ACTION_PENDING : ACTION_UNAVAILABLE;
    mPowerOffActionState = requested == VMPower::STATE_OFF ? ACTION_PENDING : ACTION_UNAVAILABLE;
    mSuspendActionState =
        requested == VMPower::STATE_SUSPENDED ? ACTION_PENDING : ACTION_UNAVAILABLE;
}

void VM::SetCurrentActionStates(int state, bool busy)
{
    int startable = busy ? ACTION_UNAVAILABLE : ACTION_AVAILABLE;
    if (state == VMPower::STATE_ON) {
        bool replay = ReplayAvailable();
        bool hold = replay && (mReplayMgr->IsStopPending() || mReplayMgr->IsDebuggerAttached());
        bool vassert = replay && mReplayMgr->GetState() == ReplayMgr::STATE_REPLAYING && mStatus &&
                       mStatus->GetVassertEnabled();
        mPowerOnActionState = ACTION_CURRENT;
        mPowerOffActionState = startable;
        mCanReset = !busy && !hold;
        mSuspendActionState = busy || hold || vassert ? ACTION_UNAVAILABLE : ACTION_AVAILABLE;
        mPoweredOn = true;
        mVncActive = mStatus && mStatus->GetVncEnabled();
    } else if (GetBusy(BUSY_VMHS | BUSY_CUI, false)) {
        for (int *action : {&mPowerOnActionState, &mPowerOffActionState, &mSuspendActionState}) {
            if (*action == ACTION_AVAILABLE) {
                *action = ACTION_UNAVAILABLE;
            }
        }
    } else if (state == VMPower::STATE_OFF) {
        mPowerOnActionState = startable;
        mPowerOffActionState = ACTION_CURRENT;
        mSuspendActionState = ACTION_UNAVAILABLE;
    } else if (state == VMPower::STATE_SUSPENDED) {
        mPowerOnActionState = startable;
        mPowerOffActionState = ACTION_UNAVAILABLE;
        mSuspendActionState = ACTION_CURRENT;
    } else {
        // No known state: nothing can be started.
        mPowerOnActionState = ACTION_UNAVAILABLE;
        mPowerOffActionState = ACTION_UNAVAILABLE;
        mSuspendActionState = ACTION_UNAVAILABLE;
    }
}

void VM::UpdatePowerOpState()
{
    mCanReset = false;
    mPoweredOn = false;
    mVncActive = false;
    if (GetBusy(BUSY_POWER, false)) {
        SetPendingActionStates(mPower->GetRequestedState());
    } else {
        int state = PowerState();
        bool busy = GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_CUI, false);
        if (!busy && ReplayAvailable()) {
            busy = mReplayMgr->IsBusy() || mReplayMgr->IsRandomAccessRunning();
        }
        if (state != VMPower::STATE_ON && state != VMPower::STATE_OFF &&
            state != VMPower::STATE_SUSPENDED) {
            SetPendingActionStates(0);
        } else {
            SetCurrentActionStates(state, busy);
        }
    }
    if (mStatus && mStatus->GetSuspendDisabled()) {
        mSuspendActionState = ACTION_UNAVAILABLE;
    }
    stateChanged.emit();
    bool active = mSuspendActionState != ACTION_CURRENT && mPowerOffActionState != ACTION_CURRENT;
    if (active != mActive) {
        mActive = active;
        activeChanged.emit();
    }
}

void VM::UpdateVncActive()
{
    mVncActive = mStatus->GetVncEnabled() && PowerState() == VMPower::STATE_ON;
    vncChanged.emit();
    stateChanged.emit();
}

int VM::ResolvePowerType(VM *vm, int op, int option)
{
    if (option != 2 && option != 3) {
        return option;
    }
    bool configured =
        vm != nullptr && vm->GetStatus() != nullptr && vm->GetStatus()->GetPowerType(op);
    bool soft = option == 2 ? configured : !configured;
    return soft ? 1 : 0;
}

utf::string VM::GetPowerOpTooltip(VM *vm, int op, int option)
{
    return PowerOpText(kTooltips, vm, op, option);
}

utf::string VM::GetPowerOpShortLabel(VM *vm, int op, int option)
{
    return PowerOpText(kShortLabels, vm, op, option);
}

bool VM::HasConsole()
{
    return mMKS != nullptr && mMKS->IsPresent();
}

bool VM::CanUnregister()
{
    Host *host = GetHost();
    return host != nullptr && host->GetHostInfo() != nullptr &&
           host->GetHostInfo()->CanUnregisterVM() && PowerState() != VMPower::STATE_ON &&
           !GetBusy(BUSY_DUDO | BUSY_POWER, false);
}

bool VM::CanDeleteVM()
{
    Host *host = GetHost();
    return host != nullptr && host->GetHostInfo() != nullptr &&
           host->GetHostInfo()->CanDeleteVM() && PowerState() != VMPower::STATE_ON &&
           !GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_REPLAY, false);
}

bool VM::IsIdleAndServerReady()
{
    if (GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_POWER, false)) {
        return false;
    }
    VMStatus *status = GetStatus();
    VMKoru *koru = GetKoru();
    // Without a connected management server a template that needs one cannot go on.
    bool needsServer = status != nullptr && status->IsManagedVMTemplate() && koru != nullptr &&
                       koru->GetUseServer();
    return !needsServer || (koru->GetServer() != nullptr);
}

bool VM::IsNewConfigPending()
{
    return !GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_POWER | BUSY_REPLAY, false) && mStatus &&
           mStatus->IsNewCfg();
}

bool VM::CanUpgradeVirtualHW()
{
    return !GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_POWER | BUSY_REPLAY, false) &&
           PowerState() == VMPower::STATE_OFF && mStatus && mStatus->CanUpgradeVirtualHW();
}

bool VM::IsVirtualHWUpgradeAvailable(const HardwareVersion &version)
{
    return CanUpgradeVirtualHW() && version.GetVersion() >= GetGuestOS().minHWVersion;
}

bool VM::CanToggleToolsInstall()
{
    return PowerState() == VMPower::STATE_ON &&
           !GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_REPLAY, false);
}

bool VM::CanSendCtrlAltDel()
{
    return HasConsole() && !GetBusy(BUSY_POWER, false);
}

bool VM::CanUseConsole()
{
    return HasConsole() && !GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_POWER, false);
}

bool VM::CanCaptureConsole()
{
    return HasConsole() && !GetBusy(BUSY_POWER, false);
}

bool VM::CanStartMovie()
{
    return PowerState() == VMPower::STATE_ON && !GetBusy(BUSY_DUDO | BUSY_VMHS, false) &&
           CanCaptureConsole() && !mMovie;
}
}  // namespace cui
