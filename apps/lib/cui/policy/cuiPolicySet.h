// The policies of one managed VM, a template's or an instance's: each made on first use and
// kept, all reloaded on request with one changed signal after the reload.
#pragma once

#include <memory>

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace cui {
class VM;
}

namespace cui::policy {

class Authentication;
class NetworkQuarantine;
class ZIRizSettings;
class DeviceConnection;
class UpdateFrequency;
class USBDevicePolicy;
class PowerOnHook;
class PowerOffHook;
class AdminTools;
class RuntimePreferences;
class ResourceSigning;
class Hotfix;
class CustomizationScript;
class Snapshots;
class ThinPrint;
class KioskMode;

// The accessors keep owning what they return; callers never delete it.
class PolicySet : public virtual sigc::trackable {
public:
    PolicySet() = default;
    virtual ~PolicySet() = default;
    PolicySet(const PolicySet &) = delete;
    PolicySet &operator=(const PolicySet &) = delete;

    virtual void Load() = 0;
    virtual Authentication *GetAuthentication() = 0;
    virtual NetworkQuarantine *GetNetworkQuarantine() = 0;
    virtual ZIRizSettings *GetZIRizSettings() = 0;
    virtual DeviceConnection *GetDeviceConnection() = 0;
    virtual UpdateFrequency *GetUpdateFrequency() = 0;
    virtual USBDevicePolicy *GetUSBDevicePolicy() = 0;
    virtual PowerOnHook *GetPowerOnHook() = 0;
    virtual PowerOffHook *GetPowerOffHook() = 0;
    virtual AdminTools *GetAdminTools() = 0;
    virtual RuntimePreferences *GetRuntimePreferences() = 0;
    virtual ResourceSigning *GetResourceSigning() = 0;
    virtual Hotfix *GetHotfix() = 0;
    virtual CustomizationScript *GetCustomizationScript() = 0;
    virtual Snapshots *GetSnapshots() = 0;
    virtual ThinPrint *GetThinPrint() = 0;
    virtual KioskMode *GetKioskMode() = 0;
    virtual bool IsServerManaged() = 0;
    // Whether the set's policies come from a management server.
    virtual bool UsesPolicyServer() = 0;
    virtual utf::string GetPolicySetPath() = 0;
    virtual utf::string GetHostPolicyStatePath() = 0;
    virtual utf::string GetServerPolicyStatePath() = 0;

    // Emitted once at the end of every Load.
    sigc::signal<void> changed;
};

// The set over a root path R ending in "/": its policies lie below
// R + "policyState/val/policySet/", R + "hostPolicyState/" and R + "serverPolicyState/".
class PolicySetImpl : public virtual PolicySet {
public:
    ~PolicySetImpl() override;

    void Load() override;
    Authentication *GetAuthentication() override;
    NetworkQuarantine *GetNetworkQuarantine() override;
    ZIRizSettings *GetZIRizSettings() override;
    DeviceConnection *GetDeviceConnection() override;
    UpdateFrequency *GetUpdateFrequency() override;
    USBDevicePolicy *GetUSBDevicePolicy() override;
    PowerOnHook *GetPowerOnHook() override;
    PowerOffHook *GetPowerOffHook() override;
    AdminTools *GetAdminTools() override;
    RuntimePreferences *GetRuntimePreferences() override;
    ResourceSigning *GetResourceSigning() override;
    Hotfix *GetHotfix() override;
    CustomizationScript *GetCustomizationScript() override;
    Snapshots *GetSnapshots() override;
    ThinPrint *GetThinPrint() override;
    KioskMode *GetKioskMode() override;
    utf::string GetPolicySetPath() override { return mPolicySetPath; }
    utf::string GetHostPolicyStatePath() override { return mHostPolicyStatePath; }
    utf::string GetServerPolicyStatePath() override { return mServerPolicyStatePath; }

protected:
    explicit PolicySetImpl(const utf::string &root);

    dudo::Ctx mCtx;
    utf::string mPolicySetPath;
    utf::string mHostPolicyStatePath;
    utf::string mServerPolicyStatePath;

private:
    // Makes the policy on first use; a constructor that throws leaves the slot empty.
    template <class T, class... Paths>
    T *Get(std::unique_ptr<T> &slot, const Paths &...paths)
    {
        if (!slot) {
            slot.reset(new T(this, paths...));
        }
        return slot.get();
    }

    std::unique_ptr<Authentication> mAuthentication;
    std::unique_ptr<NetworkQuarantine> mNetworkQuarantine;
    std::unique_ptr<DeviceConnection> mDeviceConnection;
    std::unique_ptr<USBDevicePolicy> mUSBDevicePolicy;
    // Update frequency and power hooks.
    std::unique_ptr<UpdateFrequency> mUpdateFrequency;
    std::unique_ptr<PowerOnHook> mPowerOnHook;
    std::unique_ptr<PowerOffHook> mPowerOffHook;
    std::unique_ptr<AdminTools> mAdminTools;
    std::unique_ptr<ZIRizSettings> mZIRizSettings;
    std::unique_ptr<RuntimePreferences> mRuntimePreferences;
    std::unique_ptr<ResourceSigning> mResourceSigning;
    std::unique_ptr<Hotfix> mHotfix;
    std::unique_ptr<CustomizationScript> mCustomizationScript;
    std::unique_ptr<Snapshots> mSnapshots;
    std::unique_ptr<ThinPrint> mThinPrint;
    std::unique_ptr<KioskMode> mKioskMode;
};

class MVMTPolicySet : public virtual PolicySetImpl {
public:
    // The set of the template below the VM's "mvmt/policy/"; reads nothing.
    explicit MVMTPolicySet(cui::VM *vm);
    ~MVMTPolicySet() override;

    bool IsServerManaged() override;
    bool UsesPolicyServer() override;
    cui::VM *GetVM() const { return mVM; }
    int GetPolicySetVersion();
    // Whether any host-level policy of the template is in force.
    bool HasHostPolicies();

private:
    cui::VM *mVM;
};

class InstancePolicySet : public virtual PolicySetImpl {
public:
    explicit InstancePolicySet(const utf::string &root);
    // Removes the policy-set subtree from DUDO; the state subtrees stay.
    ~InstancePolicySet() override;

    bool IsServerManaged() override { return true; }
    bool UsesPolicyServer() override { return true; }
};

}  // namespace cui::policy
