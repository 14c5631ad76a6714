// A VM's virtual-device models, one list per device type, and the context they need: the host
// whose limits shape the lists, the VM's hardware version and guest OS, the VM itself, its
// configuration path, its remote-device manager and its dialog manager. Loading and saving
// belong to the derived managers.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>

#include "cuiGuestOSTable.h"
#include "cuiHardwareVersion.h"
#include "cuiWeakPtr.h"
#include "utfString.h"

namespace cui {

class DlgMgr;
class Host;
class RemoteDeviceMgr;
class VM;

namespace vmdevice {
class Device;
class DeviceListBase;
}  // namespace vmdevice

class DeviceMgr : public sigc::trackable {
public:
    using ListPtr = WeakPtr<vmdevice::DeviceListBase>;

    // With a VM: follows its status signals and takes its dialog manager, configuration
    // path, remote-device manager and host. Without one the creator sets them.
    explicit DeviceMgr(VM *vm);
    DeviceMgr(const DeviceMgr &) = delete;
    DeviceMgr &operator=(const DeviceMgr &) = delete;
    virtual ~DeviceMgr();

    const HardwareVersion &GetHardwareVersion() const { return mHardwareVersion; }
    const GuestOSInfo &GetGuestOS() const { return mGuestOS; }
    const utf::string &GetCfgPath() const { return mCfgPath; }
    Host *GetHost() const { return mHost; }
    VM *GetVM() const { return mVM.Get(); }
    DlgMgr *GetDlgMgr() const { return mDlgMgr; }
    RemoteDeviceMgr *GetRemoteDeviceMgr() const { return mRemoteDeviceMgr; }

    void SetDlgMgr(DlgMgr *dlgMgr) { mDlgMgr = dlgMgr; }
    void SetCfgPath(const utf::string &cfgPath) { mCfgPath = cfgPath; }
    void SetRemoteDeviceMgr(RemoteDeviceMgr *mgr) { mRemoteDeviceMgr = mgr; }

    // Emits hardwareVersionChanged when the version number differs; the hosted flag alone
    // changes nothing.
    void SetHardwareVersion(const HardwareVersion &version);
    // Always emits guestOSChanged.
    void SetGuestOS(const GuestOSInfo &guestOS);
    // A different host replaces every list (built from its limits) and emits hostChanged.
    void SetHost(Host *host);

    // Null for a type without a list or while no host is set.
    ListPtr GetDeviceList(int deviceType) const;
    // In ascending type order.
    std::list<ListPtr> GetAllDeviceLists() const;
    // The first device with the key, searching the lists in ascending type order; throws
    // NullPointerError for a list destroyed behind the manager's back.
    vmdevice::Device *FindDevice(const utf::string &key) const;

    sigc::signal<void> devicesChanged;
    // The same signal under the name the remote back-end announces its reloads by.
    sigc::signal<void> &devicesLoaded = devicesChanged;
    sigc::signal<void> hardwareVersionChanged;
    sigc::signal<void> guestOSChanged;
    sigc::signal<void> hostChanged;

private:
    void DeleteDeviceLists();
    void CreateDeviceLists();
    void OnHardwareVersionChanged();
    void OnGuestOSChanged();

    std::map<int, ListPtr> mDeviceLists;
    Host *mHost = nullptr;
    WeakPtr<VM> mVM;
    RemoteDeviceMgr *mRemoteDeviceMgr = nullptr;
    HardwareVersion mHardwareVersion{7, 1};
    utf::string mCfgPath;
    GuestOSInfo mGuestOS;
    DlgMgr *mDlgMgr = nullptr;
};

}  // namespace cui
