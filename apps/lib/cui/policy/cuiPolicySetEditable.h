// The short-lived editor that stores a template's policy set: every policy into one
// "savePolicySet" command, then a request on the template's configuration state marking the
// policies for publishing, then a reload of the set. The server form also raises the
// managed-VM aspect's publish mark and moves a policy server on port 80 to 443.
#pragma once

#include <memory>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiWeakPtr.h"
#include "dudoLayoutCmd.h"

namespace cui {
class VM;
}

namespace cui::policy {

class AdminTools;
class Authentication;
class CustomizationScript;
class DeviceConnection;
class Hotfix;
class KioskMode;
class MVMTPolicySet;
class NetworkQuarantine;
class PowerOffHook;
class PowerOnHook;
class ResourceSigning;
class RuntimePreferences;
class Snapshots;
class ThinPrint;
class UpdateFrequency;
class USBDevicePolicy;
class ZIRizSettings;

class PolicySetEditable : public virtual sigc::trackable {
public:
    // A server editable when the set is server-managed; the caller owns the result.
    static PolicySetEditable *Create(MVMTPolicySet *set);
    virtual ~PolicySetEditable();
    PolicySetEditable(const PolicySetEditable &) = delete;
    PolicySetEditable &operator=(const PolicySetEditable &) = delete;

    // Reports a closed set through abort; every other operation throws NullPointerError.
    virtual void Save(const AbortSlot &abort, const DoneSlot &done);
    virtual void WriteHeader(dudoLayout::rpc::Cmd &cmd);

    void Reload();
    // Delete the editable once abort or done has been called, or when an error leaves them;
    // the caller must not touch it.
    void SaveAndDelete(const AbortSlot &abort, const DoneSlot &done);
    // Re-saves the set when its state differs from the configuration state; else only done.
    void SyncWithConfig(const AbortSlot &abort, const DoneSlot &done);
    void SyncWithConfigAndDelete(const AbortSlot &abort, const DoneSlot &done);

    Authentication *GetAuthentication();
    // The own policy when one is held.
    NetworkQuarantine *GetNetworkQuarantine();
    ZIRizSettings *GetZIRizSettings();
    DeviceConnection *GetDeviceConnection();
    UpdateFrequency *GetUpdateFrequency();
    USBDevicePolicy *GetUSBDevicePolicy();
    PowerOnHook *GetPowerOnHook();
    PowerOffHook *GetPowerOffHook();
    AdminTools *GetAdminTools();
    RuntimePreferences *GetRuntimePreferences();
    ResourceSigning *GetResourceSigning();
    Hotfix *GetHotfix();
    CustomizationScript *GetCustomizationScript();
    Snapshots *GetSnapshots();
    ThinPrint *GetThinPrint();
    KioskMode *GetKioskMode();
    cui::VM *GetVM();

    // A policy over the set's network-access subtrees that the caller owns; not the set's.
    NetworkQuarantine *NewNetworkQuarantine();
    // Takes ownership; one held before is deleted. Written instead of the set's by the next
    // save, then dropped.
    void SetNetworkQuarantine(NetworkQuarantine *nq);
    void ClearNetworkQuarantine();

protected:
    explicit PolicySetEditable(MVMTPolicySet *set);

    MVMTPolicySet *Set() const;
    // Fills and invokes the save command; done goes to the configuration-state request.
    void SaveThen(const AbortSlot &abort, const DoneSlot &done);
    void WritePolicies(dudoLayout::rpc::Cmd &cmd);
    void MarkNeedsPublish(const DoneSlot &done);

private:
    void Invoke(dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort, const DoneSlot &done);
    void RequestPublish(dudoLayout::rpc::Cmd cmd, const AbortSlot &abort, const DoneSlot &done);
    void ReloadAndNotify(const AbortSlot &abort, const DoneSlot &done);
    // Runs op with slots that delete the editable after the caller's abort or done.
    void DeleteAfter(void (PolicySetEditable::*op)(const AbortSlot &, const DoneSlot &),
                     const AbortSlot &abort, const DoneSlot &done);

    WeakPtr<MVMTPolicySet> mSet;
    std::unique_ptr<NetworkQuarantine> mNetworkQuarantine;
};

// The editor of a template whose policies come from a management server.
class ServerPolicySetEditable : public PolicySetEditable {
public:
    explicit ServerPolicySetEditable(MVMTPolicySet *set);

    void Save(const AbortSlot &abort, const DoneSlot &done) override;
    void WriteHeader(dudoLayout::rpc::Cmd &cmd) override;
};

}  // namespace cui::policy
