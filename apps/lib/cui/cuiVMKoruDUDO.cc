#include "cuiVMKoruDUDO.h"


#include <memory>
#include <string>
#include <vector>

#include "cuiDeviceConnection.h"
#include "cuiDeviceMgr.h"
#include "cuiPkgSettings.h"
#include "cuiVMDeviceMgr.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiKoruServerMgr.h"
#include "cuiPkgEditableCreate.h"
#include "cuiPolicySet.h"
#include "cuiPolicySetEditable.h"
#include "cuiText.h"
#include "cuiThinPrint.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMShared.h"
#include "cuiVMStatus.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "file.h"
#include "fileBeneath.h"
#include "log.h"

namespace cui {

namespace {

const char kPolicyServer[] = "mvmt/policy/policyState/val/header/policyServer/";
const char kNeedsPublish[] = "mvmt/mvmtConfig/mvmtConfigState/val/needsPublish/";
const char kConfigReqArray[] = "mvmt/mvmtConfig/mvmtConfigState/req/#/";
const char kDevices[] = "policyState/val/policySet/devices/";
// The server header is written twice: into the policy state and the host policy state.
const char *const kHeaderPrefixes[] = {"policyState/val/header/policyServer/",
                                       "hostPolicyState/header/policyServer/"};
// Inserted unlocalised into the messages below.
const char kServerName[] = "KORU Management Server";
const char kResourcesName[] = "KORU Resources";

const char kConnecting[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.connecting)A connection to the KORU Management Server is in "
    "progress.";
const char kConnectFail[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.connectFail)%s\n\nIf the server is no longer available, you can "
    "move this virtual machine to another server.";
const char kNoVMConnect[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.noVMConnectToKORUServerDone)The virtual machine closed before it "
    "could connect to the %s.";
const char kCopyCertFailed[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.copyCertFailed)Failed to copy the KORU Management Server's "
    "certificate file to the virtual machine's %s directory.";
const char kNoVMLoad[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.noVMLoadPolicySetDone)The virtual machine closed before its "
    "policies could be loaded from the %s.";
const char kNoVMPublish[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.noVM)The virtual machine closed before its policies could be "
    "published.";
const char kInvalidVM[] = "@&!*@*@(msg.cui.vmKoruDUDO.invalidVM)Invalid virtual machine.";
const char kNotConnected[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.syncNameNotConnected)You must connect to the %s first.";
const char kSyncNameFail[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.syncNameFail)Failed to set the name of the KORU virtual machine "
    "on the %s.";

Error Localised(const char *message, const char *insert)
{
    return Error(Format(GetLocalString(message).c_str(), insert));
}

VMStatus &StatusOf(VM *vm)
{
    VMStatus *status = vm->GetStatus();
    if (status == nullptr) {
        throw NullPointerError();
    }
    return *status;
}

// Unsets every device entry of the command's input whose device the VM no longer has.
void DropRemovedDevices(VM *vm, const dudoLayout::rpc::Cmd &cmd)
{
    const dudo::Ctx &in = cmd->GetInCtx();
    DeviceMgr *devices = vm->GetDeviceMgr();
    std::vector<utf::string> removed;
    for (dudo::ChildIterator it(in, utf::string(kDevices) + "#/"); it.IsValid(); ++it) {
        utf::string key = in[*it + "key/"];
        if (devices == nullptr || devices->FindDevice(key) == nullptr) {
            removed.push_back(*it);
        }
    }
    for (const utf::string &element : removed) {
        in[element].Unset();
    }
}

}  // namespace

VMKoruDUDO::VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mPath(vmPath),
      mCtx(vmCtx->Clone(9)),
      mVM(vm),
      mNeedsPublish(false),
      mPolicySet(nullptr),
      mServer(nullptr),
      mConnectionState(0)
{
    mCtx->SetCurrentPath(mPath);
    mNeedsPublish = mCtx[kNeedsPublish];
}

VMKoruDUDO::~VMKoruDUDO()
{
    AbortCloneRuns();
    ReleaseServer(mServer);
    ReleaseServer(mLoadingServer);
    mServerWatch.disconnect();
    delete mPolicySet;
}

dudoLayout::rpc::Cmd VMKoruDUDO::NewCmd(const char *op, const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mPath + "cmd/##/", op);
    cmd->ConnectAbort(abort);
    return cmd;
}

void VMKoruDUDO::ReleaseServer(KORUServer *server)
{
    if (server == nullptr) {
        return;
    }
    try {
        KORUServerMgr::Get()->Close(server, AbortSlot(), DoneSlot());
    } catch (const Error &e) {
        Warning("VMKoruDUDO: cannot release the management-server session: %s\n", e.what());
    }
}

void VMKoruDUDO::RefuseNotConnected(const AbortSlot &abort)
{
    abort(false, Localised(kNotConnected, kServerName));
}

void VMKoruDUDO::SetConnectionState(int state)
{
    if (state != mConnectionState) {
        mConnectionState = state;
        connectionStateChanged.emit();
    }
}

void VMKoruDUDO::ReloadPolicies()
{
    GetPkgSettings()->Load();
    GetPolicySet()->Load();
}

policy::MVMTPolicySet *VMKoruDUDO::GetPolicySet()
{
    if (mPolicySet != nullptr) {
        return mPolicySet;
    }
    mPolicySet = new policy::MVMTPolicySet(mVM);
    // A server-managed set is brought into line once its policies came from the server.
    if (!GetUseServer()) {
        try {
            policy::PolicySetEditable::Create(mPolicySet)
                ->SyncWithConfigAndDelete(AbortSlot(), DoneSlot());
        } catch (const Error &e) {
            Warning("VMKoruDUDO: the policy set of %s was not brought into line: %s\n",
                    mPath.c_str(), e.what());
        }
    }
    mPolicySet->changed.connect(sigc::track_obj([this] { policySetChanged.emit(); }, *this));
    return mPolicySet;
}

bool VMKoruDUDO::GetUseServer()
{
    try {
        return bool(mCtx[utf::string(kPolicyServer) + "useServer/"]);
    } catch (const dudo::Error &) {
        return false;
    }
}

utf::string VMKoruDUDO::GetServerHostname()
{
    return utf::string(mCtx[utf::string(kPolicyServer) + "hostname/"]);
}

unsigned VMKoruDUDO::GetServerPort()
{
    return unsigned(mCtx[utf::string(kPolicyServer) + "port/"]);
}

KORUServer *VMKoruDUDO::GetServer()
{
    return GetUseServer() ? mServer : nullptr;
}

void VMKoruDUDO::SaveDevicePolicy(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewSavePolicySetCmd(mVM);
        policy::DeviceConnection *devices = GetPolicySet()->GetDeviceConnection();
        devices->Load();
        devices->Save(cmd, kDevices);
        DropRemovedDevices(mVM, cmd);
        cmd->ConnectAbort(abort);
        cmd->ConnectDone(done);
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

// Managed-VM mode.

void VMKoruDUDO::EnableKoru(bool enable, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("enableKORU", abort);
        cmd.In("vm/") = mPath;
        cmd.In("enable/") = enable;
        cmd.In("policy/policyState/val/policySet/authentication/auth/") = "none";
        cmd.In("policy/policyState/val/policySet/hotFix/submission/") = "email";
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnEnableKoruDone), enable, abort, done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnEnableKoruDone(bool enable, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        ReloadPolicies();
        std::unique_ptr<VMEditable> editable(mVM->NewEditable());
        editable->Load();
        if (!enable) {
            editable.reset();
            PkgEditableCreate::DeletePreviewSnapshot(mVM, abort, done);
            return;
        }
        policy::MVMTPolicySet *set = GetPolicySet();
        if (!set->GetThinPrint()->IsEnabled()) {
            done();
            return;
        }
        int32 printer = editable->GetPrinterState();
        if (printer == 0 || printer == 2) {
            // A port can be connected or added: the printer follows the policy.
            editable->SetPrinterState(true);
            editable.release()->SaveAndDelete(abort, done);
            return;
        }
        // No port can serve the printer: the policy follows the VM.
        editable.reset();
        std::unique_ptr<policy::PolicySetEditable> policies(policy::PolicySetEditable::Create(set));
        policies->Reload();
        policies->GetThinPrint()->SetEnabled(false);
        policies.release()->SaveAndDelete(abort, done);
    } catch (const Error &e) {
        abort(false, e);
    }
}

// Registration.

void VMKoruDUDO::RegisterWithServer(KORUServer *server, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    if (server == nullptr) {
        RefuseNotConnected(abort);
        return;
    }
    if (GetUseServer() && mServer != nullptr && mServer->GetURL() == server->GetURL()) {
        done();
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("registerWithKORUServer", abort);
        cmd.In("koruSession/") = server->GetSessionString();
        cmd.In("certificate/") = server->GetCertificateFile();
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnRegisterDone), server, abort, done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnRegisterDone(KORUServer *server, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewSavePolicySetCmd(mVM);
        cmd.In("mvmtid/") = StatusOf(mVM).GetManagedVMId();
        cmd.In("koruSession/") = server->GetSessionString();
        utf::string hostName;
        int port = 0;
        bool secure = false;
        server->GetConnectionInfo(hostName, port, secure);
        for (const char *prefix : kHeaderPrefixes) {
            const utf::string p = prefix;
            cmd.In(p + "useServer/") = true;
            cmd.In(p + "hostname/") = hostName;
            cmd.In(p + "port/") = port;
            cmd.In(p + "secure/") = secure;
        }
        cmd->ConnectAbort(abort);
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnServerHeaderWritten), server, done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnServerHeaderWritten(KORUServer *server, const DoneSlot &done)
{
    // The new reference first: the session may be the one adopted already.
    KORUServerMgr::Get()->AddRef(server);
    ReleaseServer(mServer);
    mServer = server;
    SetConnectionState(3);
    serverChanged.emit();
    try {
        ReloadPolicies();
    } catch (const Error &e) {
        Warning("VMKoruDUDO: policies of %s not reloaded after registration: %s\n", mPath.c_str(),
                e.what());
    }
    done();
}

void VMKoruDUDO::LeaveServer(const AbortSlot &abort, const DoneSlot &done)
{
    if (!GetUseServer() && mServer == nullptr) {
        done();
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = NewSavePolicySetCmd(mVM);
        for (const char *prefix : kHeaderPrefixes) {
            const utf::string p = prefix;
            cmd.In(p + "useServer/") = false;
            cmd.In(p + "hostname/") = utf::string();
            cmd.In(p + "port/") = 0;
            cmd.In(p + "secure/") = true;
        }
        cmd->ConnectAbort(abort);
        cmd->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnLeaveServerDone), done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnLeaveServerDone(const DoneSlot &done)
{
    ReleaseServer(mServer);
    mServer = nullptr;
    SetConnectionState(0);
    serverChanged.emit();
    try {
        ReloadPolicies();
    } catch (const Error &e) {
        Warning("VMKoruDUDO: policies of %s not reloaded after leaving the server: %s\n",
                mPath.c_str(), e.what());
    }
    done();
}

// Connection.

void VMKoruDUDO::ConnectToServer(bool interactive, const AbortSlot &abort, const DoneSlot &done)
{
    if (mConnectionState == 3) {
        done();
        return;
    }
    if (mConnectionState == 1 || mConnectionState == 2) {
        abort(false, Error(GetLocalString(kConnecting)));
        return;
    }
    SetConnectionState(1);
    try {
        utf::string hostName = GetServerHostname();
        int port = int(GetServerPort());
        KORUServerMgr *mgr = KORUServerMgr::Get();
        // A VM closed while connecting takes its waiter away.
        mVM->destroyed.connect(sigc::track_obj(
            [this, hostName, port] {
                // Runs while the VM is being destroyed: nothing may leave it.
                try {
                    KORUServerMgr::Get()->CancelConnect(hostName, port, true, mPath);
                } catch (const Error &e) {
                    Warning("VMKoruDUDO: cannot cancel the connection of %s: %s\n", mPath.c_str(),
                            e.what());
                }
            },
            *this));
        // Always secure, whatever the stored header says.
        mgr->Connect(hostName, port, true, interactive ? mVM->GetDlgMgr() : nullptr,
                     sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnConnectFailed), abort),
                     sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::LoadPolicySet), WeakPtr<VM>(mVM),
                                abort, done),
                     mPath);
    } catch (const Error &e) {
        SetConnectionState(0);
        abort(false, e);
    }
}

void VMKoruDUDO::OnConnectFailed(bool cancelled, const Error &error, const AbortSlot &abort)
{
    SetConnectionState(0);
    if (cancelled) {
        return;
    }
    abort(false, Localised(kConnectFail, error.what()));
}

bool VMKoruDUDO::CopyCertFile(const utf::string &certPath, const utf::string &cfgPath)
{
    // The VM's folder is the caller's; no link below it is followed.
    FilePathPosix paths;
    const utf::string vmFolder = paths.GetParent(cfgPath);
    const utf::string relTarget = paths.Join(kResourcesName, "koru.crt");
    const utf::string target = paths.Join(vmFolder, relTarget);
    if (!certPath.empty() &&
        File_CopyBeneath(certPath.c_str(), vmFolder.c_str(), relTarget.c_str(), FALSE)) {
        return true;
    }
    Warning("VMKoruDUDO::CopyCertFile failed to copy certificate from %s to %s.\n",
            certPath.c_str(), target.c_str());
    return false;
}

void VMKoruDUDO::LoadPolicySet(KORUServer *server, bool, const WeakPtr<VM> &vm,
                               const AbortSlot &abort, const DoneSlot &done)
{
    if (!vm) {
        // Not adopted: the reference taken for this step goes.
        ReleaseServer(server);
        abort(false, Localised(kNoVMConnect, kServerName));
        return;
    }
    if (!CopyCertFile(server->GetCertificateFile(), vm->GetCfgPath())) {
        SetConnectionState(0);
        ReleaseServer(server);
        abort(false, Localised(kCopyCertFailed, kResourcesName));
        return;
    }
    SetConnectionState(2);
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mPath + "cmd/##/", "loadPolicySet");
        cmd.In("mvmtid/") = StatusOf(mVM).GetManagedVMId();
        cmd.In("koruSession/") = server->GetSessionString();
        cmd->mErrorSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnLoadPolicySetFailed), server, abort));
        cmd->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnLoadPolicySetDone), vm,
                                    server, done, abort));
        mLoadingServer = server;
        cmd->Invoke();
    } catch (const Error &e) {
        mLoadingServer = nullptr;
        SetConnectionState(0);
        ReleaseServer(server);
        abort(false, e);
    }
}

void VMKoruDUDO::OnLoadPolicySetFailed(const dudo::Error &error, KORUServer *server,
                                       const AbortSlot &abort)
{
    mLoadingServer = nullptr;
    SetConnectionState(0);
    ReleaseServer(server);
    abort(false, error);
}

void VMKoruDUDO::OnLoadPolicySetDone(const WeakPtr<VM> &vm, KORUServer *server,
                                     const DoneSlot &done, const AbortSlot &abort)
{
    mLoadingServer = nullptr;
    if (!vm) {
        ReleaseServer(server);
        abort(false, Localised(kNoVMLoad, kServerName));
        return;
    }
    // The step's reference now belongs to mServer; one held before goes.
    ReleaseServer(mServer);
    mServer = server;
    SetConnectionState(3);
    mServerWatch.disconnect();
    try {
        ReloadPolicies();
        policy::PolicySetEditable::Create(GetPolicySet())->SyncWithConfigAndDelete(abort, done);
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::WatchForServer()
{
    try {
        if (!StatusOf(mVM).IsManagedVMTemplate() || !GetUseServer()) {
            return;
        }
        mServerWatch = KORUServerMgr::Get()->connected.connect(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnServerConnected), WeakPtr<VM>(mVM)));
    } catch (const Error &e) {
        Warning("VMKoruDUDO: %s does not wait for its server: %s\n", mPath.c_str(), e.what());
    }
}

void VMKoruDUDO::OnServerConnected(const utf::string &key, const WeakPtr<VM> &vm)
{
    if (!vm) {
        return;
    }
    try {
        if (!StatusOf(mVM).IsManagedVMTemplate() || !GetUseServer()) {
            mServerWatch.disconnect();
            return;
        }
        if (KoruServerMakeURL(GetServerHostname(), int(GetServerPort()), true) != key) {
            return;
        }
        KORUServerMgr *mgr = KORUServerMgr::Get();
        KORUServer *session = mgr->Find(key);
        if (session != nullptr && mConnectionState == 0) {
            mgr->AddRef(session);
            SetConnectionState(1);
            LoadPolicySet(session, false, vm, AbortSlot(), DoneSlot());
        }
    } catch (const Error &e) {
        Warning("VMKoruDUDO: %s did not take up its server: %s\n", mPath.c_str(), e.what());
    }
}

// Publishing.

void VMKoruDUDO::SetNeedsPublish(bool value, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        if (!StatusOf(mVM).IsManagedVMTemplate() || !GetUseServer()) {
            abort(false, Error(GetLocalString(kInvalidVM)));
            return;
        }
        if (value == mNeedsPublish) {
            done();
            return;
        }
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mPath + kConfigReqArray);
        req.In("val/needsPublish/") = value;
        req->ConnectAbort(abort);
        req->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnNeedsPublishSet), value, done));
        req->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnNeedsPublishSet(bool value, const DoneSlot &done)
{
    mNeedsPublish = value;
    needsPublishChanged.emit();
    done();
}

void VMKoruDUDO::PublishPolicies(const AbortSlot &abort, const DoneSlot &done)
{
    PublishPoliciesStep(WeakPtr<VM>(mVM), abort, done, true);
}

void VMKoruDUDO::PublishPoliciesStep(const WeakPtr<VM> &vm, const AbortSlot &abort,
                                     const DoneSlot &done, bool saveFirst)
{
    if (!vm) {
        abort(false, Error(GetLocalString(kNoVMPublish)));
        return;
    }
    // The publish carries the adopted session: without one there is nothing to send it to.
    if (GetServer() == nullptr) {
        RefuseNotConnected(abort);
        return;
    }
    try {
        if (saveFirst) {
            std::unique_ptr<policy::PolicySetEditable> policies(
                policy::PolicySetEditable::Create(GetPolicySet()));
            policies->Reload();
            policies.release()->SaveAndDelete(
                abort, sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::PublishPoliciesStep), vm, abort,
                                  done, false));
            return;
        }
        dudoLayout::rpc::Cmd cmd = NewCmd("publishPolicies", abort);
        cmd.In("mvmtid/") = StatusOf(mVM).GetManagedVMId();
        cmd.In("koruSession/") = mServer->GetSessionString();
        cmd->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::SetNeedsPublish), false, abort, done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done)
{
    KORUServer *server = GetServer();
    if (mConnectionState != 3 || server == nullptr) {
        RefuseNotConnected(abort);
        return;
    }
    try {
        VMStatus &status = StatusOf(mVM);
        utf::string id = status.GetManagedVMId();
        utf::string name = status.GetName();
        if (server->GetKORUName(id) == name || server->SetKORUName(id, name)) {
            done();
            return;
        }
        abort(false, Localised(kSyncNameFail, kServerName));
    } catch (const Error &e) {
        abort(false, e);
    }
}

// Readiness for cloning.

bool VMKoruDUDO::IsTemplateReady()
{
    try {
        return StatusOf(mVM).IsManagedVMTemplate() && (!GetUseServer() || mConnectionState == 3);
    } catch (const Error &) {
        return false;
    }
}

bool VMKoruDUDO::CanFullClone()
{
    int reason = 0;
    return IsTemplateReady() && mVM->CanClone(0, true, &reason);
}

bool VMKoruDUDO::CanLinkedClone()
{
    int reason = 0;
    return IsTemplateReady() && mVM->CanClone(0, false, &reason);
}

}  // namespace cui
