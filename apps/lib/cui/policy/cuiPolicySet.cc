#include "cuiPolicySet.h"

#include "cuiAdminTools.h"
#include "cuiAuthentication.h"
#include "cuiDeviceConnection.h"
#include "cuiGlobal.h"
#include "cuiNetworkQuarantine.h"
#include "cuiPowerHook.h"
#include "cuiUSBDevicePolicy.h"
#include "cuiUpdateFrequency.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "dudoError.h"
#include "log.h"

namespace cui::policy {

PolicySetImpl::PolicySetImpl(const utf::string &root)
    : mCtx(cui::NewCtx()),
      mPolicySetPath(root + "policyState/val/policySet/"),
      mHostPolicyStatePath(root + "hostPolicyState/"),
      mServerPolicyStatePath(root + "serverPolicyState/")
{
    mCtx->SetCurrentPath(mPolicySetPath);
}

PolicySetImpl::~PolicySetImpl()
{
    mAuthentication.reset();
    mNetworkQuarantine.reset();
    mDeviceConnection.reset();
    mUSBDevicePolicy.reset();
    mUpdateFrequency.reset();
    mPowerOnHook.reset();
    mPowerOffHook.reset();
    mAdminTools.reset();
}

Authentication *PolicySetImpl::GetAuthentication()
{
    return Get(mAuthentication, mPolicySetPath + "authentication/");
}

NetworkQuarantine *PolicySetImpl::GetNetworkQuarantine()
{
    return Get(mNetworkQuarantine, mPolicySetPath + "guestQuarantine/",
               mHostPolicyStatePath + "policySet/hostQuarantine/");
}

DeviceConnection *PolicySetImpl::GetDeviceConnection()
{
    return Get(mDeviceConnection, mPolicySetPath + "devices/");
}

USBDevicePolicy *PolicySetImpl::GetUSBDevicePolicy()
{
    return Get(mUSBDevicePolicy, mPolicySetPath + "usbDevices/");
}

// Update frequency and power hooks.
UpdateFrequency *PolicySetImpl::GetUpdateFrequency()
{
    return Get(mUpdateFrequency, mPolicySetPath);
}

PowerOnHook *PolicySetImpl::GetPowerOnHook()
{
    return Get(mPowerOnHook, mPolicySetPath + "poweronHook/");
}

PowerOffHook *PolicySetImpl::GetPowerOffHook()
{
    return Get(mPowerOffHook, mPolicySetPath + "poweroffHook/");
}

AdminTools *PolicySetImpl::GetAdminTools()
{
    return Get(mAdminTools, mPolicySetPath + "adminOverride/");
}

void PolicySetImpl::Load()
{
    GetAuthentication()->Load();
    GetNetworkQuarantine()->Load();
    GetDeviceConnection()->Load();
    GetUpdateFrequency()->Load();
    GetUSBDevicePolicy()->Load();
    GetPowerOnHook()->Load();
    GetPowerOffHook()->Load();
    GetAdminTools()->Load();
    // The other policies join here, in the reload's order, as their classes land.
    changed.emit();
}

MVMTPolicySet::MVMTPolicySet(cui::VM *vm)
    : PolicySetImpl(vm->GetDUDOPath() + "mvmt/policy/"), mVM(vm)
{
}

MVMTPolicySet::~MVMTPolicySet() = default;

bool MVMTPolicySet::IsServerManaged()
{
    cui::VMKoru *koru = mVM->GetKoru();
    return koru != nullptr && koru->GetUseServer();
}

bool MVMTPolicySet::UsesPolicyServer()
{
    return mCtx[mVM->GetDUDOPath() + "mvmt/policy/policyState/val/header/policyServer/useServer/"];
}

int MVMTPolicySet::GetPolicySetVersion()
{
    return mCtx[mVM->GetDUDOPath() + "mvmt/policy/policyState/val/header/support/version/"];
}

bool MVMTPolicySet::HasHostPolicies()
{
    // The NAT and adapter settings count once their policy lands; until then its accessor
    // answers null and they are neutral.
    NetworkQuarantine *quarantine = GetNetworkQuarantine();
    GetZIRizSettings();
    const utf::string host = mVM->GetDUDOPath() + "mvmt/policy/hostPolicyState/policySet/";
    bool allowVMs = mCtx[host + "allowVMs/"];
    utf::string requiredCreatorID = mCtx[host + "requiredCreatorID/"];
    bool showApplianceControls = mCtx[host + "showApplianceControls/"];
    utf::string hostPoliciesID = mCtx[host + "hostPoliciesID/"];
    if (quarantine->IsHostQuarantined()) {
        return true;
    }
    return !(allowVMs && requiredCreatorID.empty() && !showApplianceControls &&
             hostPoliciesID.empty());
}

InstancePolicySet::InstancePolicySet(const utf::string &root) : PolicySetImpl(root) {}

InstancePolicySet::~InstancePolicySet()
{
    try {
        mCtx->Unset(mPolicySetPath);
    } catch (const dudo::Error &e) {
        Log("InstancePolicySet: cannot remove %s: %s\n", mPolicySetPath.c_str(), e.what());
    }
}

}  // namespace cui::policy
