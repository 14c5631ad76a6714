#include "cuiHostMgr.h"

#include "cuiCnx.h"
#include "cuiGlobal.h"
#include "cuiLocalHost.h"
#include "cuiText.h"

namespace cui {

HostMgr::~HostMgr()
{
    delete mLocalHost;
}

Host *HostMgr::CreateHost(const Host::Params *params)
{
    return new Host(params);
}

LocalHost *HostMgr::CreateLocalHost(const Host::Params *params)
{
    return new LocalHost(params);
}

LocalHost *HostMgr::GetLocalHost()
{
    if (mLocalHost == nullptr) {
        Host::Params params;
        params.cnx = GetLocalCnx();
        mLocalHost = CreateLocalHost(&params);
    }
    return mLocalHost;
}

Host *HostMgr::GetHost(const Cnx *cnx)
{
    auto entry = mHosts.find(cnx);
    if (entry != mHosts.end()) {
        return entry->second;
    }
    return cnx == GetLocalCnx() ? GetLocalHost() : nullptr;
}

void HostMgr::OpenHosts(Cnx *cnx, const AbortSlot &abort, const OpenDoneSlot &done)
{
    if (Host *host = GetHost(cnx)) {
        done(host);
        return;
    }
    // The managed-object stand-in serves no host systems: the retrieval finds none.
    abort(false, Error(GetLocalString("@&!*@*@(msg.cui.hostMgr.openHostFailed)Unable to retrieve "
                                      "any hosts on this connection")));
}

Host *GetLocalHost()
{
    return GetHostMgr()->GetLocalHost();
}

}  // namespace cui
