#include "cuiVMKoruDUDO.h"

#include "dudoContext.h"
#include "dudoError.h"

namespace cui {

VMKoruDUDO::VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mVM(vm), mCtx(vmCtx), mVMPath(vmPath)
{
}

VMKoruDUDO::~VMKoruDUDO() = default;

bool VMKoruDUDO::ReadFlag(const char *path)
{
    try {
        return bool(mCtx[mVMPath + path]);
    } catch (const dudo::Error &) {
        return false;
    }
}

bool VMKoruDUDO::UsesManagementServer()
{
    return ReadFlag("mvmt/policy/policyState/val/header/policyServer/useServer/");
}

bool VMKoruDUDO::UsesPolicyServer()
{
    return ReadFlag("mvmt/policy/policyState/val/header/policyServer/useServer/");
}

void VMKoruDUDO::SyncNameWithServer(const AbortSlot &abort, const DoneSlot &)
{
    abort(false, Error("The virtual machine's management server cannot be reached."));
}

}  // namespace cui
