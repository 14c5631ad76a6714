#include "cuiKoruInstance.h"

#include <string.h>

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiKoruServer.h"
#include "cuiPolicySet.h"
#include "dudoLayoutMgr.h"
#include "koruscCalls.h"

namespace cui {

namespace {

const int kCustomFields = 9;

utf::string Text(const char *s)
{
    return s != nullptr ? utf::string(s) : utf::string();
}

utf::string WithSlash(const utf::string &path)
{
    return !path.empty() && path[path.size() - 1] == '/' ? path : path + "/";
}

}  // namespace

KORUInstance::~KORUInstance() = default;

KORUInstanceImpl::KORUInstanceImpl(KORUServer *server, const KoruScInstance &record)
    : mContext(NewCtx()), mServer(server), mUuid(Text(record.uuid))
{
    Update(record);
}

KORUInstanceImpl::~KORUInstanceImpl() = default;

void KORUInstanceImpl::Update(const KoruScInstance &record)
{
    mState = record.state;
    mLastPolicyCheck = record.lastPolicyCheck;
    mCreatorName = Text(record.creatorName);
    mRevocationDate = record.revocationDate;
    mGuestConfigured = record.guestInfo.status == KORUSC_GUESTCONFIG_SUCCESS;
    mGuestMachineName = Text(record.guestInfo.machineName);
    mGuestMacAddress = Text(record.guestInfo.macAddress);
    mGuestIp = Text(record.guestInfo.ip);
    mHostName = Text(record.hostInfo.hostname);
    mHostIp = Text(record.hostInfo.ip);
    mKoruName = Text(record.koru_name);
    mPackageName = Text(record.package_name);
    mCustomFields.clear();
    for (int i = 0; i < kCustomFields; i++) {
        mCustomFields[i] = Text(record.custom[i]);
    }
}

void KORUInstanceImpl::Refresh()
{
    KoruScInstance record;
    memset(&record, 0, sizeof record);
    if (mServer->GetInstanceInfo(mUuid, &record)) {
        Update(record);
        KoruSc_FreeInstanceInfo(&record);
    }
}

void KORUInstanceImpl::GetPolicies(const AbortSlot &abort, const PoliciesSlot &done)
{
    try {
        Host *host = GetLocalHost();
        if (host == nullptr) {
            throw NullPointerError();
        }
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(host->GetDUDOPath() + "util/KORU/cmd/##/", "getInstancePolicies");
        cmd.In("instanceUUID/") = mUuid;
        cmd.In("koruSession/") = mServer->GetSessionString();
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &KORUInstanceImpl::OnPoliciesDone), done));
        cmd->Invoke();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void KORUInstanceImpl::OnPoliciesDone(dudoLayout::rpc::CmdImpl::Ref cmd, PoliciesSlot done)
{
    utf::string element = WithSlash(mContext->NewArrayIndex("/instance/#/"));
    utf::string target = WithSlash(mContext->GetAbsPath(element)) + "policy/";
    cmd->CopyTreeOut("policy/", target);
    done(new policy::InstancePolicySet(target));
}

utf::string KORUInstanceImpl::GetCustomField(int index)
{
    auto found = mCustomFields.find(index);
    return found == mCustomFields.end() ? utf::string() : found->second;
}

void KORUInstanceImpl::SetRevoked(bool revoked)
{
    if (revoked) {
        mState |= KORUSC_INSTANCE_STATE_REVOKED;
    } else {
        mState &= ~static_cast<uint32>(KORUSC_INSTANCE_STATE_REVOKED);
    }
}

void KORUInstanceImpl::SetCustomField(int index, const utf::string &text)
{
    mCustomFields[index] = text;
}

}  // namespace cui
