#include "cuiVMEditableVM.h"

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"

namespace cui {

namespace {

const char kGeneration[] = "generationNo/";

Error VMClosedError()
{
    return Error(
        GetLocalString("@&!*@*@(msg.cui.couldNotSaveSettingsPeriod)Could not save "
                       "settings because the corresponding virtual machine has been "
                       "closed."));
}

// The saved monitor type takes effect once the running VM has been fast-suspended and
// resumed. A VM closed meanwhile keeps the saved settings for its next start.
void RunPowerOp(const WeakPtr<VM> &vm, int op, const AbortSlot &abort, const DoneSlot &done)
{
    VMPower *power = vm ? vm.Get()->GetPower() : nullptr;
    if (power == nullptr) {
        Log("Editable configuration: the VM went away before its restart; settings saved.\n");
        done();
        return;
    }
    power->DoPowerOp(op, VMPower::OPTION_HARD, false, abort, done);
}

}  // namespace

VMEditableVM::VMEditableVM(VM *vm)
    : VMEditableDUDO(vm->GetHost(), vm, vm->GetDUDOPath() + "rux/cfgState/", "val/")
{
    SetDlgMgr(vm->GetDlgMgr());
}

VMEditableVM::~VMEditableVM() = default;

void VMEditableVM::Load()
{
    mGenerationKnown = false;
    VMEditableDUDO::Load();
    if (!IsLoadComplete()) {
        return;
    }
    mRememberedGeneration = int(GetCtx()[GetPath2() + kGeneration]);
    mGenerationKnown = true;
}

bool VMEditableVM::IsOutOfDate()
{
    if (!mGenerationKnown || GetVM() == nullptr) {
        return true;
    }
    try {
        utf::string stored = GetCtx()[GetPath2() + kGeneration];
        return stored != utf::string(std::to_string(mRememberedGeneration).c_str());
    } catch (const dudo::Error &e) {
        Warning("Editable configuration: the generation cannot be read: %s\n", e.what());
        return true;
    }
}

bool VMEditableVM::NeedsMonitorRestart(VM *vm)
{
    VMStatus *status = vm->GetStatus();
    VMPower *power = vm->GetPower();
    return status != nullptr && power != nullptr &&
           int32(status->GetMonitorType()) != GetMonitorType() &&
           power->GetState() == VMPower::STATE_ON;
}

void VMEditableVM::ConnectCompletion(dudoLayout::rpc::Cmd &cmd, VM *vm, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    if (!NeedsMonitorRestart(vm)) {
        cmd->ConnectDone(done);
        return;
    }
    WeakPtr<VM> weak(vm);
    DoneSlot resume = [weak, abort, done] { RunPowerOp(weak, VMPower::OP_RESUME, abort, done); };
    cmd->ConnectDone(
        [weak, abort, resume] { RunPowerOp(weak, VMPower::OP_FAST_SUSPEND, abort, resume); });
}

void VMEditableVM::Save(const AbortSlot &abort, const DoneSlot &done)
{
    VM *vm = GetVM();
    if (vm == nullptr) {
        CallAbort(abort, false, VMClosedError());
        return;
    }
    if (!mGenerationKnown) {
        // Without the generation read at load the host services would take the defaults
        // over whatever the VM has now.
        CallAbort(abort, false,
                  Error("The settings cannot be saved because they have not been read from "
                        "the virtual machine."));
        return;
    }
    try {
        // The host services take only a whole configuration: the input starts from the
        // current one, so that nodes the editable does not know stay as they are.
        dudo::Ctx vmCtx = NewCtx();
        vmCtx->SetCurrentPath(vm->GetDUDOPath());
        dudoLayout::rpc::Cmd cmd = NewSetCfgStateCmd(vmCtx);
        cmd.In(GetPath2() + kGeneration) = mRememberedGeneration;
        const dudo::Ctx &ctx = cmd->GetInCtx();
        WriteAll(ctx, ctx->GetCurrentPath());
        // The host services' write-back moves the generation on by exactly one: a later save
        // of this editable builds on its own instead of being judged stale.
        const int32 sent = mRememberedGeneration;
        cmd->ConnectDone(sigc::track_obj(
            [this, sent] {
                if (mRememberedGeneration == sent) {
                    mRememberedGeneration = sent + 1;
                }
            },
            *this));
        ConnectCompletion(cmd, vm, abort, done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

}  // namespace cui
