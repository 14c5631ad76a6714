#include "cuiVMEditableContext.h"

#include "cuiVM.h"
#include "dudoError.h"
#include "log.h"

namespace cui {

namespace {

const char kGeneration[] = "generationNo/";
const char kInputValues[] = "val/";

}  // namespace

VMEditableContext::VMEditableContext(VM *vm, const dudo::Ctx &targetContext,
                                     const utf::string &inputPath)
    : VMEditableDUDO(vm->GetHost(), vm, vm->GetDUDOPath() + "rux/cfgState/", "val/"),
      mTargetContext(targetContext),
      mInputPath(inputPath)
{
    vm->AcquireEditLock();
}

VMEditableContext::~VMEditableContext()
{
    if (VM *vm = GetVM()) {
        vm->ReleaseEditLock();
    }
}

void VMEditableContext::Save(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        WriteAll(mTargetContext, mInputPath);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    done();
}

bool VMEditableContext::IsOutOfDate()
{
    try {
        int stored = GetCtx()[GetPath2() + kGeneration];
        int prepared = mTargetContext[mInputPath + kInputValues + kGeneration];
        return stored != prepared;
    } catch (const dudo::Error &e) {
        Warning("Editable configuration: a generation cannot be read: %s\n", e.what());
        return true;
    }
}

void VMEditableContext::PrepareCommand(bool toggleTeamMembership)
{
    RestartCommand([&] { CopyVMState(toggleTeamMembership, true); });
}

void VMEditableContext::ResetTransaction(bool carryTeamMembership)
{
    RestartCommand([&] {
        // The whole value as the VM holds it now, read where nothing records the reads, so
        // the commit is judged by the generation alone.
        int ret = Dudo_CopyTree(GetCtx().GetDudoCtx(), mTargetContext.GetDudoCtx(),
                                (GetPath1() + GetPath2()).c_str(),
                                (mInputPath + kInputValues).c_str());
        if (ret < 0) {
            dudo::ThrowError(dudo::Error(ret));
        }
        CopyVMState(carryTeamMembership, false);
    });
}

void VMEditableContext::RestartCommand(const std::function<void()> &fill)
{
    // The owner's current path comes back however this ends.
    struct PathGuard {
        dudo::Ctx ctx;
        utf::string saved;
        ~PathGuard() { ctx->SetCurrentPath(saved); }
    } guard{mTargetContext, mTargetContext->GetCurrentPath()};

    mTargetContext->SetCurrentPath(mInputPath);
    utf::string opPath = mTargetContext->GetRelPath("../../");
    mTargetContext->EndTransaction(false, {}, {});
    mTargetContext->BeginTransaction();
    mTargetContext[opPath] = "setCfgState";
    fill();
}

void VMEditableContext::CopyVMState(bool teamMembership, bool negated)
{
    const utf::string inputValues = mInputPath + kInputValues;
    mTargetContext[inputValues + kGeneration] = GetCtx()[GetPath2() + kGeneration];
    if (teamMembership) {
        bool inTeam = GetCtx()[GetPath2() + "inVMTeam/"];
        mTargetContext[inputValues + "inVMTeam/"] = negated ? !inTeam : inTeam;
    }
}

}  // namespace cui
