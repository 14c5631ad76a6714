#include "cuiVMKoruDUDO.h"

#include "dudoContext.h"
#include "dudoError.h"

namespace cui {

namespace {

const char kPolicyServer[] = "mvmt/policy/policyState/val/header/policyServer/";

}  // namespace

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

void VMKoruDUDO::Refuse(const AbortSlot &abort)
{
    abort(false, Error("The virtual machine's management server cannot be reached."));
}

bool VMKoruDUDO::GetUseServer()
{
    return ReadFlag("mvmt/policy/policyState/val/header/policyServer/useServer/");
}

utf::string VMKoruDUDO::GetServerHostname()
{
    return utf::string(mCtx[mVMPath + kPolicyServer + "hostname/"]);
}

unsigned VMKoruDUDO::GetServerPort()
{
    return unsigned(mCtx[mVMPath + kPolicyServer + "port/"]);
}

void VMKoruDUDO::EnableKoru(bool, const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::RegisterWithServer(KORUServer *, const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::LeaveServer(const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::ConnectToServer(bool, const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::SetNeedsPublish(bool, const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::PublishPolicies(const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::SaveDevicePolicy(const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::SyncNameWithServer(const AbortSlot &abort, const DoneSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::CheckMissingFiles(const AbortSlot &abort, const MissingFilesSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::CheckGuestToolsVersion(const AbortSlot &abort, const BoolSlot &)
{
    Refuse(abort);
}

void VMKoruDUDO::CloneKORUSettings(const WeakPtr<VM> &, const utf::string &, const AbortSlot &abort,
                                   const DoneSlot &)
{
    Refuse(abort);
}

}  // namespace cui
