#include "cuiVMCryptoDUDO.h"

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "dudoLayoutMgr.h"

namespace cui {

namespace {

const char kCmdArray[] = "cmd/##";
const char kChangePwdPoweredOn[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.changePwd.poweredOn)Cannot change password because this "
    "virtual machine is powered on.";

}  // namespace

VMCryptoDUDO::VMCryptoDUDO(VM *vm, const utf::string &vmPath)
    : VMCrypto(vm), mVmCtx(NewCtx()), mCfgPath(vm->GetCfgPath())
{
    mVmCtx->SetCurrentPath(vmPath);
}

VMCryptoDUDO::~VMCryptoDUDO() = default;

utf::string VMCryptoDUDO::GetKeyLocatorCache()
{
    return mVmCtx["keyLocatorCache/"];
}

void VMCryptoDUDO::ChangePassword(const utf::string &oldPassword, const utf::string &newPassword,
                                  const AbortSlot &abort, const DoneSlot &done)
{
    VMPower *power = mVM->GetPower();
    if ((power != nullptr && power->GetState() == VMPower::STATE_ON) ||
        mVM->GetPowerOnActionState() == VM::ACTION_PENDING) {
        CallAbort(abort, false, Error(GetLocalString(kChangePwdPoweredOn)));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mVmCtx->GetCurrentPath() + kCmdArray, "changePassword");
        cmd.In("oldPassword/") = oldPassword;
        cmd.In("newPassword/") = newPassword;
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

}  // namespace cui
