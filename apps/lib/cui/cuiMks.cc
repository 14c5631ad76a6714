#include "cuiMks.h"

#include "cuiGlobal.h"
#include "cuiVM.h"
#include "dudoContext.h"
#include "dudoError.h"

namespace cui {

namespace {

// "Pipe: Read failed", "Pipe: Write failed", "Pipe connection has been broken".
bool IsBrokenPipe(const dudo::Error &e)
{
    return e.GetCode() == -32 || e.GetCode() == -31 || e.GetCode() == -14;
}

}  // namespace

MKS::MKS(VMC *vmClient, VM *vm) : mCtx(NewCtx()), mVM(vm), mVMClient(vmClient)
{
    mCtx->SetCurrentPath(GetDUDOPath());
}

MKS::~MKS()
{
    mVM->ClearMKS(this);
}

utf::string MKS::GetDUDOPath() const
{
    return mVM->GetDUDOPath() + "mks/";
}

bool MKS::IsPresent()
{
    try {
        return bool(mCtx["present/"]);
    } catch (const dudo::Error &) {
        return false;
    }
}

void MKS::SetReleaseEvent(bool releaseEvent)
{
    try {
        mCtx["releaseEvent/"] = dudo::Value(releaseEvent);
    } catch (const dudo::Error &e) {
        if (!IsBrokenPipe(e)) {
            throw;
        }
        return;
    }
    releaseEventChanged.emit();
    canGrabChanged.emit();
}

}  // namespace cui
