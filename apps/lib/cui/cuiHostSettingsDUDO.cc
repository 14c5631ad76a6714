#include "cuiHostSettingsDUDO.h"

#include "cuiCnx.h"
#include "cuiEnumText.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiHostInfo.h"
#include "cuiPriority.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kPrefRequests[] = "/user/prefState/req/#/";
const char kPrefDefaultVMPath[] = "/user/prefState/val/vmui/defaultVMPath/";
// Why a DUDO error here is a fault of this code (DUDO_FAULT's reason).
const char kSchemaFault[] =
    "the host and preference schemas declare every key named here and type every value, and "
    "a request's failures arrive on its signals";

}  // namespace

HostSettingsDUDO::HostSettingsDUDO(Host *host, const utf::string &path)
    : HostSettings(host), mCtx(NewCtx()), mPath(path)
{
    try {
        mCtx->SetCurrentPath(mPath + "settingsState/");
        Watch("val/rux/snapshot/lazySave/", snapshotChanged);
        Watch("val/rux/snapshot/lazyRestore/", snapshotChanged);
        Watch("val/autorun/", autorunChanged);
        Watch("val/rux/priority/grabbed/", priorityChanged);
        Watch("val/rux/priority/ungrabbed/", priorityChanged);
        Watch("val/toolPolicies/upgrade/", toolsUpgradePolicyChanged);
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

HostSettingsDUDO::~HostSettingsDUDO() = default;

void HostSettingsDUDO::Watch(const char *key, sigc::signal<void> &changed)
{
    mCtx[key].Register(changed.make_slot(), false);
}

bool HostSettingsDUDO::IsLocal() const
{
    return GetHost()->GetCnx() == GetLocalCnx();
}

utf::string HostSettingsDUDO::Read(const utf::string &key)
{
    try {
        return mCtx[key];
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

bool HostSettingsDUDO::ReadBool(const utf::string &key)
{
    try {
        return mCtx[key];
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

int HostSettingsDUDO::ReadInt(const utf::string &key)
{
    try {
        return mCtx[key];
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

void HostSettingsDUDO::Send(const utf::string &arrayPath,
                            const std::function<void(dudoLayout::rpc::Req &)> &fill,
                            const AbortSlot &abort, const DoneSlot &done,
                            const sigc::slot<void> &reissue)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(arrayPath);
        fill(req);
        if (abort) {
            req->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        }
        if (done) {
            req->mDoneSignal.connect(done);
        }
        req->mRetrySignal.connect(reissue);
        req->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

void HostSettingsDUDO::SetDefaultVMPath(const utf::string &path, const AbortSlot &abort,
                                        const DoneSlot &done)
{
    utf::string value = path.empty() ? utf::string("default") : path;
    auto reissue =
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetDefaultVMPath), value, abort, done);
    if (IsLocal()) {
        Send(
            kPrefRequests,
            [&](dudoLayout::rpc::Req &req) {
                if (value == "default") {
                    req.In("val/vmui/defaultVMPath/") = "default";
                } else {
                    req.In("val/vmui/defaultVMPath/") = "path";
                    req.In("val/vmui/defaultVMPath/path/") = value;
                }
            },
            abort, done, reissue);
        return;
    }
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) { req.In("val/defaultVMPath/") = value; }, abort, done,
        reissue);
}

utf::string HostSettingsDUDO::GetDefaultVMPath()
{
    if (IsLocal()) {
        const utf::string pref(kPrefDefaultVMPath);
        return Read(pref + (Read(pref) == "default" ? "default/" : "path/"));
    }
    utf::string path = Read("val/defaultVMPath/");
    return path.empty() ? GetHost()->GetHostFS()->GetRootPath() : path;
}

bool HostSettingsDUDO::GetAutoStartEnabled()
{
    return ReadBool("val/autoStartEnabled/");
}

void HostSettingsDUDO::SetMemoryLimit(int limitMb, int minVmMemPct, const AbortSlot &abort,
                                      const DoneSlot &done)
{
    int minMb, maxMb, defaultMb, hostLimitMb, vmLimitMb;
    GetHost()->GetHostInfo()->GetMemoryLimits(&minMb, &maxMb, &defaultMb, &hostLimitMb, &vmLimitMb);
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) {
            if (limitMb == defaultMb) {
                req.In("val/allVMMemoryLimit/") = "useDefault";
            } else {
                req.In("val/allVMMemoryLimit/") = "sizeMb";
                req.In("val/allVMMemoryLimit/sizeMb/") = IntToString(limitMb);
            }
            req.In("val/minVmMemPct/") = IntToString(minVmMemPct);
        },
        abort, done,
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetMemoryLimit), limitMb, minVmMemPct,
                   abort, done));
}

void HostSettingsDUDO::GetMemoryLimit(int *memorySizeMb, int *limitMb, int *minVmMemPct,
                                      int *hostLimitMb, int *vmLimitMb)
{
    HostInfo *info = GetHost()->GetHostInfo();
    int minMb, maxMb, defaultMb, hostLimit, vmLimit;
    info->GetMemoryLimits(&minMb, &maxMb, &defaultMb, &hostLimit, &vmLimit);
    if (memorySizeMb != nullptr) {
        *memorySizeMb = info->GetMemorySize();
    }
    if (limitMb != nullptr) {
        *limitMb = Read("val/allVMMemoryLimit/") == "sizeMb"
                       ? ReadInt("val/allVMMemoryLimit/sizeMb/")
                       : defaultMb;
    }
    if (minVmMemPct != nullptr) {
        *minVmMemPct = ReadInt("val/minVmMemPct/");
    }
    if (hostLimitMb != nullptr) {
        *hostLimitMb = hostLimit;
    }
    if (vmLimitMb != nullptr) {
        *vmLimitMb = vmLimit;
    }
}

void HostSettingsDUDO::SetSnapshotLazy(bool lazySave, bool lazyRestore, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) {
            req.In("val/rux/snapshot/lazySave/") = lazySave;
            req.In("val/rux/snapshot/lazyRestore/") = lazyRestore;
        },
        abort, done,
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetSnapshotLazy), lazySave, lazyRestore,
                   abort, done));
}

bool HostSettingsDUDO::GetSnapshotLazySave()
{
    return ReadBool("val/rux/snapshot/lazySave/");
}

bool HostSettingsDUDO::GetSnapshotLazyRestore()
{
    return ReadBool("val/rux/snapshot/lazyRestore/");
}

int HostSettingsDUDO::GetAutorun()
{
    utf::string value = Read("val/autorun/");
    return value == "on" ? 1 : value == "off" ? 2 : 0;
}

void HostSettingsDUDO::SetAutorun(int value, const AbortSlot &abort, const DoneSlot &done)
{
    if (value != 1 && value != 2) {
        // Nothing to send; the caller still hears the end.
        if (abort) {
            abort(false, Error(Format("Invalid autorun setting %d", value)));
        }
        return;
    }
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) { req.In("val/autorun/") = value == 1 ? "on" : "off"; },
        abort, done,
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetAutorun), value, abort, done));
}

void HostSettingsDUDO::GetPriority(int *grabbed, int *ungrabbed)
{
    if (grabbed != nullptr) {
        *grabbed = StringToPriority(Read("val/rux/priority/grabbed/"));
    }
    if (ungrabbed != nullptr) {
        *ungrabbed = StringToPriority(Read("val/rux/priority/ungrabbed/"));
    }
}

void HostSettingsDUDO::SetPriority(int grabbed, int ungrabbed, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) {
            req.In("val/rux/priority/grabbed/") = PriorityToString(Priority(grabbed));
            req.In("val/rux/priority/ungrabbed/") = PriorityToString(Priority(ungrabbed));
        },
        abort, done,
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetPriority), grabbed, ungrabbed, abort,
                   done));
}

void HostSettingsDUDO::SetSSLEnabled(bool enabled, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(mPath + "setup/sslSettings/cmd/##/", "setSSLEnabled");
        cmd.In("component/") = "authd";
        cmd.In("enabled/") = enabled;
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, kSchemaFault);
    }
}

bool HostSettingsDUDO::GetSSLEnabled()
{
    return mCtx[mPath + "setup/sslSettings/authd/enabled/"];
}

int HostSettingsDUDO::GetToolsUpgradePolicy()
{
    return StringToToolsUpgradePolicy(Read("val/toolPolicies/upgrade/"));
}

void HostSettingsDUDO::SetToolsUpgradePolicy(int policy)
{
    utf::string text = ToolsUpgradePolicyToString(ToolsUpgradePolicy(policy));
    Send(
        mPath + "settingsState/req/#/",
        [&](dudoLayout::rpc::Req &req) { req.In("val/toolPolicies/upgrade/") = text; }, AbortSlot(),
        DoneSlot(),
        sigc::bind(sigc::mem_fun(*this, &HostSettingsDUDO::SetToolsUpgradePolicy), policy));
}

utf::string HostSettingsDUDO::GetComponentDownloadServer()
{
    return mCtx["val/componentDownloadServer/"];
}

int HostSettingsDUDO::GetComponentDownloadPermission()
{
    utf::string value = Read("val/componentDownloadPermission/");
    return value == "ask" ? 1 : value == "deny" ? 2 : 0;
}

}  // namespace cui
