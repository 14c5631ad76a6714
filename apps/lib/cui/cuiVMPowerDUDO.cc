#include "cuiVMPowerDUDO.h"

#include "cuiEnumText.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "cuiVMStatusDUDO.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kExecState[] = "rux/execState/val/";
const char kRequested[] = "rux/execState/new/";
const char kCmdArray[] = "cmd/##";

// 0 for a text outside the table.
int ReportedState(const utf::string &text)
{
    if (text == "poweredOff") {
        return VMPower::STATE_OFF;
    }
    if (text == "poweredOn" || text == "fastSuspended") {
        return VMPower::STATE_ON;
    }
    if (text == "suspended") {
        return VMPower::STATE_SUSPENDED;
    }
    return 0;
}

int RequestedState(const utf::string &text)
{
    if (text == "fastSuspended") {
        return VMPower::STATE_FAST_SUSPENDED;
    }
    return ReportedState(text);
}

}  // namespace

VMPowerDUDO::VMPowerDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mVmCtx(vmCtx->Clone(9))
{
    mVmCtx->SetCurrentPath(vmPath);
    mVmCtx[kExecState].Register(sigc::mem_fun(*this, &VMPowerDUDO::OnExecStateChanged), false);
    OnExecStateChanged();
    mVmCtx[kRequested].Register(sigc::mem_fun(*this, &VMPowerDUDO::OnRequestedStateChanged), false);
    OnRequestedStateChanged();
    mVmCtx["rux/execState/req/#/status/"].RegisterWithArgs(
        sigc::mem_fun(*this, &VMPowerDUDO::OnRequestStatusChanged), false);
}

VMPowerDUDO::~VMPowerDUDO() = default;

utf::string VMPowerDUDO::ReadExecStateText()
{
    utf::string text;
    dudo::ScopedTransaction transaction(mVmCtx);
    mVmCtx->ReadTree(kExecState);
    bool reported = mVmCtx[kExecState].IsSet();
    if (reported || mState == STATE_ON) {
        text = mVmCtx[kExecState];
        Log("Setting power state %s (%s)\n", text.c_str(), reported ? "reported" : "resync");
    }
    transaction.Commit();
    return text;
}

void VMPowerDUDO::OnExecStateChanged()
{
    utf::string text = ReadExecStateText();
    if (text.empty()) {
        return;
    }
    int state = ReportedState(text);
    if (state == 0) {
        // The schema admits four texts only; another one changes nothing.
        Log("VMPowerDUDO: ignoring unknown power state %s\n", text.c_str());
        return;
    }
    ApplyState(state);
}

void VMPowerDUDO::ApplyState(int state)
{
    int old = mState;
    mState = state;
    mRequestedState = state;
    if (state == old) {
        if (state == STATE_ON) {
            stateChanged.emit();
        }
        return;
    }
    requestedStateChanged.emit();
    stateChanged.emit();
    if (state == STATE_OFF || state == STATE_SUSPENDED) {
        bool closing = bool(mVmCtx["rux/snapshot/powerOffActionEnabled/"]) ||
                       bool(mVmCtx["ruxDisconnectError/"]);
        if (closing) {
            CloseCheck();
        }
    }
}

void VMPowerDUDO::OnRequestedStateChanged()
{
    int old = mRequestedState;
    int requested = mRequestedState;
    {
        dudo::ScopedTransaction transaction(mVmCtx);
        mVmCtx->ReadTree(kRequested);
        if (mVmCtx[kRequested].IsSet() && !bool(mVmCtx["rux/execState/new/param/reset"])) {
            int state = RequestedState(mVmCtx["rux/execState/new/val/"]);
            if (state != 0) {
                requested = state;
            }
        }
        transaction.Commit();
    }
    mRequestedState = requested;
    if (mRequestedState != old) {
        requestedStateChanged.emit();
    }
}

void VMPowerDUDO::OnRequestStatusChanged(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        utf::string value = u->value != nullptr ? u->value : "";
        if (value != "error" && value != "canceled") {
            continue;
        }
        if (mRequestedState != mState) {
            mRequestedState = mState;
            requestedStateChanged.emit();
        }
        return;
    }
}

void VMPowerDUDO::CloseCheck()
{
    if (mState == STATE_ON || IsChanging()) {
        return;
    }
    // Bound to the signal: destroying the back-end cancels the call.
    ScheduleCallback(closeRequested.make_slot(), 1);
}

const char *VMPowerDUDO::OpText(int op)
{
    switch (op) {
        case OP_POWER_ON:
            return mVmCtx[kExecState] == "suspended" ? "resume" : "powerOn";
        case OP_POWER_OFF:
            return "powerOff";
        case OP_SUSPEND:
            return "suspend";
        case OP_RESUME:
            return "resume";
        case OP_RESET:
            return "reset";
        case OP_FAST_SUSPEND:
            return "fastSuspend";
        default:
            NOT_IMPLEMENTED();
    }
}

void VMPowerDUDO::DoPowerOp(int op, int option, bool startPaused, const AbortSlot &abort,
                            const DoneSlot &done)
{
    if (option != OPTION_HARD && option != OPTION_SOFT) {
        NOT_IMPLEMENTED();
    }
    try {
        utf::string opText = OpText(op);
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mVmCtx->GetCurrentPath() + kCmdArray, opText);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        // The state the operation reached is in the tree before the command's answer, but its
        // callback may come after it: whoever hears done sees that state.
        cmd->mDoneSignal.connect(
            sigc::hide(sigc::mem_fun(*this, &VMPowerDUDO::OnExecStateChanged)));
        cmd->ConnectDone(done);
        cmd.In("softOption/") = option == OPTION_SOFT ? "soft" : "hard";
        if (opText == "powerOn" || opText == "resume") {
            cmd.In("startPaused/") = startPaused;
            cmd->mErrorSignal.connect(sigc::hide(sigc::mem_fun(*this, &VMPowerDUDO::CloseCheck)));
        }
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMPowerDUDO::SetPowerOptions(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewSetCfgStateCmd(mVmCtx);
        cmd.In("val/opt/viewModeAtPowerOn/") = ViewModeToString(VIEW_MODE_WINDOWED);
        cmd.In("val/opt/fullScreenAtPowerOn/") = false;
        cmd.In("val/opt/exitAtPowerOff/") = false;
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMPowerDUDO::GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done)
{
    dudoLayout::rpc::Cmd cmd =
        GetRpcMgr()->NewCmd(mVmCtx->GetCurrentPath() + kCmdArray, "getScreenshot");
    cmd.In("type/") = "suspend";
    cmd->mDoneSignal.connect(sigc::bind(sigc::ptr_fun(&ReadScreenshots), abort, done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

}  // namespace cui
