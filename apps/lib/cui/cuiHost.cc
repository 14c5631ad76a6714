#include "cuiHost.h"

#include "cuiCnx.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiGuestOSTableDUDO.h"
#include "cuiGuestOSTableQOR.h"
#include "cuiHostFSDUDO.h"
#include "cuiHostFSQOR.h"
#include "cuiHostInfo.h"
#include "cuiHostInfoDUDO.h"
#include "cuiHostInfoQOR.h"
#include "cuiHostSettingsDUDO.h"
#include "cuiHostSettingsQOR.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

Host::Host(const Params *params) : mPath("/host2/#_client/"), mCnx(params->cnx)
{
    if (params->hostSystem != nullptr) {
        mHostSystem = gmorel::Wrap(params->hostSystem);
        mSession = params->session;
        MakeRemoteAspects();
    } else {
        MakeLocalAspects();
    }
    MakeFilePath();
    if (mCnx != GetLocalCnx()) {
        mCnx->closed.connect(sigc::mem_fun(*this, &Host::DeleteSelf));
    }
}

void Host::MakeRemoteAspects()
{
    auto *session = G_TYPE_CHECK_INSTANCE_CAST(mSession, gmorel_session_get_type(), GmorelSession);
    mGuestOSTable = new GuestOSTableQOR(this);
    mHostFS = new HostFSQOR(this, mHostSystem, session);
    mHostInfo = new HostInfoQOR(this, mHostSystem);
    mHostSettings = new HostSettingsQOR(this, mHostSystem);
}

void Host::MakeLocalAspects()
{
    mGuestOSTable = new GuestOSTableDUDO(this, mPath);
    mHostFS = new HostFSDUDO(this, mPath);
    mHostInfo = new HostInfoDUDO(this, mPath);
    mHostSettings = new HostSettingsDUDO(this, mPath);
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
    delete mProgressMgr;
}

progress::ProgressMgr *Host::CreateProgressMgr()
{
    return new progress::ProgressMgr();
}

progress::ProgressMgr *Host::GetProgressMgr()
{
    if (mProgressMgr == nullptr) {
        mProgressMgr = CreateProgressMgr();
    }
    return mProgressMgr;
}

utf::string Host::GetDUDOPath() const
{
    return mHostInfo->GetDUDOPath();
}

void Host::LoadConfigOptions(const AbortSlot &abort, const DoneSlot &done)
{
    AppendLoadSteps();
    if (!mHostSystem) {
        mLoadChain.Run(abort, done);
        return;
    }
    // The compute resource that holds the host, then its environment browser, then the
    // browser's default configuration option for this host.
    Glib::RefPtr<Glib::Object> parent = gmorel::GetObjectProperty(mHostSystem->gobj(), "parent");
    LoadRemoteObject(parent ? parent->gobj() : nullptr,
                     sigc::bind(sigc::mem_fun(*this, &Host::OnParentLoaded), parent, abort, done),
                     abort);
}

void Host::AppendLoadSteps()
{
    mLoadChain.Append(sigc::mem_fun(*mGuestOSTable, &GuestOSTable::Load));
    mLoadChain.Append(sigc::mem_fun(*mHostFS, &HostFS::Load));
    mLoadChain.Append(sigc::mem_fun(*mHostInfo, &HostInfo::Load));
}

void Host::LoadRemoteObject(GObject *object, const sigc::slot<void> &next, const AbortSlot &abort)
{
    auto *listener = new gmorel::Listener();
    listener->done.connect(next);
    listener->aborted.connect(sigc::bind(sigc::mem_fun(*this, &Host::ForwardAbort), abort));
    gmorel_session_load_object((GmorelSession *)mSession, TRUE, object, listener->gobj());
}

void Host::OnParentLoaded(Glib::RefPtr<Glib::Object> parent, AbortSlot abort, DoneSlot done)
{
    Glib::RefPtr<Glib::Object> browser =
        gmorel::GetObjectProperty(parent->gobj(), "environmentBrowser");
    LoadRemoteObject(browser ? browser->gobj() : nullptr,
                     sigc::bind(sigc::mem_fun(*this, &Host::OnBrowserLoaded), browser, abort, done),
                     abort);
}

void Host::OnBrowserLoaded(Glib::RefPtr<Glib::Object> browser, AbortSlot abort, DoneSlot done)
{
    auto *query = new gmorel::Listener();
    query->done.connect(
        sigc::bind(sigc::mem_fun(*this, &Host::OnConfigOptionQueried), query, abort, done));
    query->aborted.connect(sigc::bind(sigc::mem_fun(*this, &Host::ForwardAbort), abort));
    tessel_qor_environment_browser_query_config_option(browser->gobj(), nullptr,
                                                       mHostSystem->gobj(), query->gobj());
}

void Host::OnConfigOptionQueried(gmorel::Listener *query, AbortSlot abort, DoneSlot done)
{
    Glib::ValueBase result;
    if (query->GetResult(result) && G_VALUE_HOLDS_OBJECT(result.gobj()) &&
        g_value_get_object(result.gobj()) != nullptr) {
        mConfigOption = gmorel::Wrap((GObject *)g_value_get_object(result.gobj()));
        mLoadChain.Run(abort, done);
        return;
    }
    abort(false, Error(GetLocalString("@&!*@*@(msg.cui.host.configOptionsLoadFailed)Unable to "
                                      "load the default config options from the server")));
}

void Host::ForwardAbort(bool cancelled, const Error &error, AbortSlot abort)
{
    abort(cancelled, error);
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
