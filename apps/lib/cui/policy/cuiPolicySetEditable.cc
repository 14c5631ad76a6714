#include "cuiPolicySetEditable.h"

#include "cuiAdminTools.h"
#include "cuiAuthentication.h"
#include "cuiCustomizationScript.h"
#include "cuiDeviceConnection.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHotfix.h"
#include "cuiKioskMode.h"
#include "cuiNetworkQuarantine.h"
#include "cuiPolicySet.h"
#include "cuiPowerHook.h"
#include "cuiResourceSigning.h"
#include "cuiRuntimePreferences.h"
#include "cuiSnapshots.h"
#include "cuiText.h"
#include "cuiThinPrint.h"
#include "cuiUSBDevicePolicy.h"
#include "cuiUpdateFrequency.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMShared.h"
#include "cuiZIRizSettings.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "policyChecks.h"
#include "util.h"

namespace cui::policy {

namespace {

const int kHeaderVersion = 4;
const char kPolicySet[] = "policyState/val/policySet/";
const char kHostPolicySet[] = "hostPolicyState/policySet/";
const char kPolicyServer[] = "policyState/val/header/policyServer/";

// The values package configuration keeps that the template's policy state repeats.
struct ConfigState {
    utf::string clientVersion;
    bool allowVMs = false;
    utf::string requiredCreatorID;
    bool showApplianceControls = false;
    utf::string hostPoliciesID;
    utf::string requiredHostPoliciesID;
    utf::string creatorID;
    bool enableDhcpDomain = false;
};

utf::string PolicyFilePath(cui::VM *vm)
{
    char *path = Util_DeriveFileName(vm->GetCfgPath().c_str(), nullptr, "vmpl");
    utf::string result = path != nullptr ? path : "";
    free(path);
    return result;
}

// The creator id the configuration state asks for, under the policy file's key; the stored
// one when it cannot be computed.
utf::string NewCreatorID(const utf::string &policyFile, const utf::string &creator,
                         const utf::string &stored)
{
    char *id = nullptr;
    if (Policy_ComputeCreatorID(policyFile.c_str(), creator.c_str(), &id) != POLICY_ERROR_NONE ||
        id == nullptr) {
        free(id);
        return stored;
    }
    utf::string result = id;
    free(id);
    return result;
}

}  // namespace

PolicySetEditable *PolicySetEditable::Create(MVMTPolicySet *set)
{
    if (set != nullptr && set->IsServerManaged()) {
        return new ServerPolicySetEditable(set);
    }
    return new PolicySetEditable(set);
}

PolicySetEditable::PolicySetEditable(MVMTPolicySet *set) : mSet(set) {}

PolicySetEditable::~PolicySetEditable() = default;

MVMTPolicySet *PolicySetEditable::Set() const
{
    return mSet.operator->();
}

void PolicySetEditable::Reload()
{
    Set()->Load();
}

void PolicySetEditable::WriteHeader(dudoLayout::rpc::Cmd &cmd)
{
    cmd.In("policyState/val/header/support/version/") = kHeaderVersion;
}

void PolicySetEditable::WritePolicies(dudoLayout::rpc::Cmd &cmd)
{
    MVMTPolicySet *set = Set();
    const utf::string p = kPolicySet;
    set->GetAuthentication()->SaveWithCryptoLevels(cmd, p + "authentication/");
    GetNetworkQuarantine()->Save(cmd, cmd.In("").GetAbsPath());
    set->GetZIRizSettings()->Save(cmd, kHostPolicySet);
    set->GetDeviceConnection()->Save(cmd, p + "devices/");
    set->GetUpdateFrequency()->Save(cmd, p);
    set->GetUSBDevicePolicy()->Save(cmd, p + "usbDevices/");
    set->GetPowerOnHook()->Save(cmd, p + "poweronHook/");
    set->GetPowerOffHook()->Save(cmd, p + "poweroffHook/");
    set->GetAdminTools()->Save(cmd, p + "adminOverride/");
    set->GetRuntimePreferences()->Save(cmd, p + "runtimePreferences/");
    set->GetResourceSigning()->Save(cmd, p);
    set->GetHotfix()->Save(cmd, p + "hotFix/");
    set->GetCustomizationScript()->Save(cmd, p + "guestinfoScript/");
    set->GetSnapshots()->Save(cmd, p + "snapshots/");
    set->GetThinPrint()->Save(cmd, p + "thinPrint/");
    set->GetKioskMode()->Save(cmd, p + "kioskMode/");
    ClearNetworkQuarantine();
}

void PolicySetEditable::Save(const AbortSlot &abort, const DoneSlot &done)
{
    SaveThen(abort, done);
}

void PolicySetEditable::SaveThen(const AbortSlot &abort, const DoneSlot &done)
{
    if (!mSet) {
        abort(false, cui::Error(cui::GetLocalString(
                         "@&!*@*@(msg.cui.policy.couldNotSavePoliciesPeriod)Could not save "
                         "policies because the corresponding policy set has been closed.")));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(GetVM());
        WritePolicies(cmd);
        Invoke(cmd, abort, done);
    } catch (const cui::Error &e) {
        // Besides DUDO errors, a policy made on first use may refuse what is stored.
        abort(false, e);
    }
}

void PolicySetEditable::Invoke(dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort,
                               const DoneSlot &done)
{
    cmd->ConnectAbort(abort);
    cmd->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &PolicySetEditable::RequestPublish), cmd, abort, done));
    cmd->Invoke();
}

void PolicySetEditable::RequestPublish(dudoLayout::rpc::Cmd cmd, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Req req = cui::GetRpcMgr()->NewReq(
            GetVM()->GetDUDOPath() + "mvmt/mvmtConfig/mvmtConfigState/req/#/");
        Set()->GetAuthentication()->SaveConfigState(req, "val/");
        req.In("val/needsPublish/") = true;
        req->ConnectAbort(abort);
        req->ConnectDone(
            sigc::bind(sigc::mem_fun(*this, &PolicySetEditable::ReloadAndNotify), abort, done));
        // The command stays referenced by the retry.
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &PolicySetEditable::RequestPublish), cmd, abort, done));
        req->Invoke();
    } catch (const cui::NullPointerError &e) {
        abort(false, e);
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void PolicySetEditable::ReloadAndNotify(const AbortSlot &abort, const DoneSlot &done)
{
    // A completion must not throw into the DUDO callback that delivers it.
    try {
        Reload();
    } catch (const cui::Error &e) {
        abort(false, e);
        return;
    }
    done();
}

void PolicySetEditable::MarkNeedsPublish(const DoneSlot &done)
{
    if (cui::VMKoru *koru = GetVM()->GetKoru()) {
        koru->SetNeedsPublish(true, AbortSlot(), DoneSlot());
    }
    done();
}

void PolicySetEditable::DeleteAfter(void (PolicySetEditable::*op)(const AbortSlot &,
                                                                  const DoneSlot &),
                                    const AbortSlot &abort, const DoneSlot &done)
{
    // The slots are called at most once, and neither before an error leaves op.
    try {
        (this->*op)(
            [this, abort](bool cancelled, const cui::Error &e) {
                abort(cancelled, e);
                delete this;
            },
            [this, done]() {
                done();
                delete this;
            });
    } catch (...) {
        // The caller gave the editable up with the call.
        delete this;
        throw;
    }
}

void PolicySetEditable::SaveAndDelete(const AbortSlot &abort, const DoneSlot &done)
{
    DeleteAfter(&PolicySetEditable::Save, abort, done);
}

void PolicySetEditable::SyncWithConfigAndDelete(const AbortSlot &abort, const DoneSlot &done)
{
    DeleteAfter(&PolicySetEditable::SyncWithConfig, abort, done);
}

void PolicySetEditable::SyncWithConfig(const AbortSlot &abort, const DoneSlot &done)
{
    MVMTPolicySet *set = Set();
    cui::VM *vm = GetVM();
    dudo::Ctx ctx = cui::NewCtx();
    const utf::string t = vm->GetDUDOPath() + "mvmt/policy/";
    const utf::string k = vm->GetDUDOPath() + "mvmt/mvmtConfig/mvmtConfigState/val/";
    const utf::string policySet = t + kPolicySet;
    const utf::string hostSet = t + kHostPolicySet;
    const utf::string policyFile = PolicyFilePath(vm);

    bool stale = set->GetPolicySetVersion() != kHeaderVersion;
    ConfigState config;
    config.clientVersion = ctx[k + "clientVersion/drover/"];
    stale = stale || config.clientVersion != utf::string(ctx[policySet + "clientVersion/drover/"]);
    config.allowVMs = ctx[k + "allowVMs/"];
    stale = stale || config.allowVMs != static_cast<bool>(ctx[hostSet + "allowVMs/"]);
    config.requiredCreatorID = ctx[k + "requiredCreatorID/"];
    stale = stale || config.requiredCreatorID != utf::string(ctx[hostSet + "requiredCreatorID/"]);
    config.showApplianceControls = ctx[k + "showApplianceControls/"];
    stale = stale || config.showApplianceControls !=
                         static_cast<bool>(ctx[hostSet + "showApplianceControls/"]);
    config.hostPoliciesID = ctx[k + "hostPoliciesID/"];
    stale = stale || config.hostPoliciesID != utf::string(ctx[hostSet + "hostPoliciesID/"]);
    config.requiredHostPoliciesID = ctx[k + "requiredHostPoliciesID/"];
    stale = stale || config.requiredHostPoliciesID !=
                         utf::string(ctx[policySet + "requiredHostPoliciesID/"]);

    const utf::string storedCreator = ctx[policySet + "creatorID/"];
    config.creatorID = NewCreatorID(policyFile, utf::string(ctx[k + "creatorID/"]), storedCreator);
    stale = stale || !Policy_CompareObfuscatedStrings(config.creatorID.c_str(),
                                                      storedCreator.c_str(), policyFile.c_str());

    config.enableDhcpDomain = ctx[k + "enableDhcpDomain/"];
    const bool guestDhcp = ctx[policySet + "guestQuarantine/enableDhcpDomain/"];
    const bool hostDhcp = ctx[hostSet + "hostQuarantine/enableDhcpDomain/"];
    if (guestDhcp == config.enableDhcpDomain && hostDhcp == config.enableDhcpDomain && !stale) {
        done();
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(vm);
        const utf::string p = kPolicySet;
        const utf::string h = kHostPolicySet;
        cmd.In(p + "creatorID/") = config.creatorID;
        cmd.In(p + "clientVersion/drover/") = config.clientVersion;
        cmd.In(p + "requiredHostPoliciesID/") = config.requiredHostPoliciesID;
        cmd.In(h + "allowVMs/") = config.allowVMs;
        cmd.In(h + "requiredCreatorID/") = config.requiredCreatorID;
        cmd.In(h + "showApplianceControls/") = config.showApplianceControls;
        cmd.In(p + "guestQuarantine/enableDhcpDomain/") = config.enableDhcpDomain;
        cmd.In(h + "hostQuarantine/enableDhcpDomain/") = config.enableDhcpDomain;
        cmd.In(h + "hostPoliciesID/") = config.hostPoliciesID;
        WritePolicies(cmd);
        WriteHeader(cmd);
        cui::VMKoru *koru = vm->GetKoru();
        if (koru != nullptr && koru->GetUseServer()) {
            koru->SetNeedsPublish(true, AbortSlot(), DoneSlot());
        }
        Invoke(cmd, abort, done);
    } catch (const cui::Error &e) {
        abort(false, e);
    }
}

Authentication *PolicySetEditable::GetAuthentication()
{
    return Set()->GetAuthentication();
}

NetworkQuarantine *PolicySetEditable::GetNetworkQuarantine()
{
    return mNetworkQuarantine ? mNetworkQuarantine.get() : Set()->GetNetworkQuarantine();
}

ZIRizSettings *PolicySetEditable::GetZIRizSettings()
{
    return Set()->GetZIRizSettings();
}
DeviceConnection *PolicySetEditable::GetDeviceConnection()
{
    return Set()->GetDeviceConnection();
}
UpdateFrequency *PolicySetEditable::GetUpdateFrequency()
{
    return Set()->GetUpdateFrequency();
}
USBDevicePolicy *PolicySetEditable::GetUSBDevicePolicy()
{
    return Set()->GetUSBDevicePolicy();
}
PowerOnHook *PolicySetEditable::GetPowerOnHook()
{
    return Set()->GetPowerOnHook();
}
PowerOffHook *PolicySetEditable::GetPowerOffHook()
{
    return Set()->GetPowerOffHook();
}
AdminTools *PolicySetEditable::GetAdminTools()
{
    return Set()->GetAdminTools();
}
RuntimePreferences *PolicySetEditable::GetRuntimePreferences()
{
    return Set()->GetRuntimePreferences();
}
ResourceSigning *PolicySetEditable::GetResourceSigning()
{
    return Set()->GetResourceSigning();
}
Hotfix *PolicySetEditable::GetHotfix()
{
    return Set()->GetHotfix();
}
CustomizationScript *PolicySetEditable::GetCustomizationScript()
{
    return Set()->GetCustomizationScript();
}
Snapshots *PolicySetEditable::GetSnapshots()
{
    return Set()->GetSnapshots();
}
ThinPrint *PolicySetEditable::GetThinPrint()
{
    return Set()->GetThinPrint();
}
KioskMode *PolicySetEditable::GetKioskMode()
{
    return Set()->GetKioskMode();
}

cui::VM *PolicySetEditable::GetVM()
{
    return Set()->GetVM();
}

NetworkQuarantine *PolicySetEditable::NewNetworkQuarantine()
{
    MVMTPolicySet *set = Set();
    return new NetworkQuarantine(set, set->GetPolicySetPath() + "guestQuarantine/",
                                 set->GetHostPolicyStatePath() + "policySet/hostQuarantine/");
}

void PolicySetEditable::SetNetworkQuarantine(NetworkQuarantine *nq)
{
    // A policy held before is the editable's own: replacing it must not leak it.
    if (nq != mNetworkQuarantine.get()) {
        mNetworkQuarantine.reset(nq);
    }
}

void PolicySetEditable::ClearNetworkQuarantine()
{
    mNetworkQuarantine.reset();
}

ServerPolicySetEditable::ServerPolicySetEditable(MVMTPolicySet *set) : PolicySetEditable(set) {}

void ServerPolicySetEditable::Save(const AbortSlot &abort, const DoneSlot &done)
{
    SaveThen(abort,
             sigc::bind(sigc::mem_fun(*this, &ServerPolicySetEditable::MarkNeedsPublish), done));
}

void ServerPolicySetEditable::WriteHeader(dudoLayout::rpc::Cmd &cmd)
{
    PolicySetEditable::WriteHeader(cmd);
    dudo::Ctx ctx = cui::NewCtx();
    ctx->SetCurrentPath(GetVM()->GetDUDOPath() + "mvmt/policy/" + kPolicyServer);
    const int port = ctx["port/"];
    // A server on plain http moves to the secure port; any other port stays.
    if (port == 80) {
        cmd.In(utf::string(kPolicyServer) + "port/") = 443;
        cmd.In(utf::string(kPolicyServer) + "secure/") = true;
    }
}

}  // namespace cui::policy
