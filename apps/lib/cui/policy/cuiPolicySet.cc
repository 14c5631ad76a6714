#include "cuiPolicySet.h"

#include "cuiAdminTools.h"
#include "cuiAuthentication.h"
#include "cuiCustomizationScript.h"
#include "cuiDeviceConnection.h"
#include "cuiGlobal.h"
#include "cuiHotfix.h"
#include "cuiKioskMode.h"
#include "cuiNetworkQuarantine.h"
#include "cuiPowerHook.h"
#include "cuiResourceSigning.h"
#include "cuiRuntimePreferences.h"
#include "cuiSnapshots.h"
#include "cuiThinPrint.h"
#include "cuiUSBDevicePolicy.h"
#include "cuiUpdateFrequency.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiZIRizSettings.h"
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
    mZIRizSettings.reset();
    mRuntimePreferences.reset();
    mResourceSigning.reset();
    mHotfix.reset();
    mCustomizationScript.reset();
    mSnapshots.reset();
    mThinPrint.reset();
    mKioskMode.reset();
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

ZIRizSettings *PolicySetImpl::GetZIRizSettings()
{
    return Get(mZIRizSettings, mHostPolicyStatePath + "policySet/");
}

RuntimePreferences *PolicySetImpl::GetRuntimePreferences()
{
    return Get(mRuntimePreferences, mPolicySetPath + "runtimePreferences/");
}

ResourceSigning *PolicySetImpl::GetResourceSigning()
{
    return Get(mResourceSigning, mPolicySetPath);
}

Hotfix *PolicySetImpl::GetHotfix()
{
    return Get(mHotfix, mPolicySetPath + "hotFix/");
}

CustomizationScript *PolicySetImpl::GetCustomizationScript()
{
    return Get(mCustomizationScript, mPolicySetPath + "guestinfoScript/");
}

Snapshots *PolicySetImpl::GetSnapshots()
{
    return Get(mSnapshots, mPolicySetPath + "snapshots/");
}

ThinPrint *PolicySetImpl::GetThinPrint()
{
    return Get(mThinPrint, mPolicySetPath + "thinPrint/");
}

KioskMode *PolicySetImpl::GetKioskMode()
{
    return Get(mKioskMode, mPolicySetPath + "kioskMode/");
}

void PolicySetImpl::Load()
{
    GetAuthentication()->Load();
    GetNetworkQuarantine()->Load();
    GetZIRizSettings()->Load();
    GetDeviceConnection()->Load();
    GetUpdateFrequency()->Load();
    GetUSBDevicePolicy()->Load();
    GetPowerOnHook()->Load();
    GetPowerOffHook()->Load();
    GetAdminTools()->Load();
    GetRuntimePreferences()->Load();
    GetResourceSigning()->Load();
    GetHotfix()->Load();
    GetSnapshots()->Load();
    GetThinPrint()->Load();
    GetKioskMode()->Load();
    GetCustomizationScript()->Load();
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
    NetworkQuarantine *quarantine = GetNetworkQuarantine();
    ZIRizSettings *network = GetZIRizSettings();
    const utf::string host = mVM->GetDUDOPath() + "mvmt/policy/hostPolicyState/policySet/";
    bool allowVMs = mCtx[host + "allowVMs/"];
    utf::string requiredCreatorID = mCtx[host + "requiredCreatorID/"];
    bool showApplianceControls = mCtx[host + "showApplianceControls/"];
    utf::string hostPoliciesID = mCtx[host + "hostPoliciesID/"];
    if (quarantine->IsHostQuarantined()) {
        return true;
    }
    return !(network->UsesDefaultNATSubnet() && network->UsesDefaultAdapter() && allowVMs &&
             requiredCreatorID.empty() && !showApplianceControls && hostPoliciesID.empty());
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
