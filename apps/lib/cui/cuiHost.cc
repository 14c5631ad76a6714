#include "cuiHost.h"

#include "cuiCnx.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiGuestOSTableDUDO.h"
#include "cuiHostFSDUDO.h"
#include "cuiHostInfoDUDO.h"
#include "cuiHostSettingsDUDO.h"
#include "cuiHostInfo.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

Host::Host(const Params *params) : mPath("/host2/#_client/"), mCnx(params->cnx)
{
    if (params->hostSystem != nullptr) {
        // The managed-object stand-in serves no host systems, so nothing asks for one yet.
        NOT_IMPLEMENTED();
    }
    mGuestOSTable = new GuestOSTableDUDO(this, mPath);
    mHostFS = new HostFSDUDO(this, mPath);
    mHostInfo = new HostInfoDUDO(this, mPath);
    mHostSettings = new HostSettingsDUDO(this, mPath);
    MakeFilePath();
    if (mCnx != GetLocalCnx()) {
        mCnx->closed.connect(sigc::mem_fun(*this, &Host::DeleteSelf));
    }
}

// The model has two path syntaxes; any other system gets the POSIX one.
void Host::MakeFilePath()
{
    int osType = mHostInfo->GetOSType();
    if (osType == HostInfo::OS_WINDOWS) {
        mFilePath = new FilePathWin32();
        return;
    }
    if (osType != HostInfo::OS_POSIX) {
        Warning(
            "Host: operating-system type %d has no path syntax of its own; using POSIX "
            "paths\n",
            osType);
    }
    mFilePath = new FilePathPosix();
}

void Host::EmitDestroyed()
{
    destroyed.emit();
    destroyed.clear();
}

Host::~Host()
{
    EmitDestroyed();
    delete mFilePath;
    delete mGuestOSTable;
    delete mHostFS;
    delete mHostInfo;
    delete mHostSettings;
}

utf::string Host::GetDUDOPath() const
{
    return mHostInfo->GetDUDOPath();
}

void Host::LoadConfigOptions(const AbortSlot &abort, const DoneSlot &done)
{
    mLoadChain.Append(sigc::mem_fun(*mGuestOSTable, &GuestOSTable::Load));
    mLoadChain.Append(sigc::mem_fun(*mHostFS, &HostFS::Load));
    mLoadChain.Append(sigc::mem_fun(*mHostInfo, &HostInfo::Load));
    mLoadChain.Run(abort, done);
}

void Host::DeleteSelf()
{
    delete this;
}

void Host::CreateRecoveryKey(const utf::string &vmPath, const utf::string &keyName,
                             const utf::string &keyDir, utf::string password,
                             const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(vmPath + "cmd/##/", "createRecoveryKey");
        cmd.In("keyName/") = keyName;
        cmd.In("keyDir/") = keyDir;
        cmd.In("password/") = password;
        password.wipe();
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        password.wipe();
        abort(false, e);
    }
}

}  // namespace cui
