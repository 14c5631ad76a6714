// The devices of one kind of one VM configuration: owned, each at an index slot, with the
// places that may not be reused, loaded through the device manager and written back to
// DUDO or to remote device-change specifications.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <set>
#include <vector>

#include "cuiDeviceMgr.h"
#include "utfString.h"
#include "vmdeviceDevice.h"

#include <glibmm/object.h>

namespace cui {
namespace vmdevice {

// What a device is made from: a DUDO node (context and node path) or a remote device object.
struct DeviceSource {
    dudo::Ctx ctx;
    utf::string nodePath;
    RemoteObject remote;
};

class DeviceListBase : public virtual sigc::trackable {
public:
    // One occupied slot: the device and the watch of its index.
    struct IndexedDevice {
        Device *device;
        sigc::connection indexWatch;
    };

    // A maximum of 0 asks the manager's host for the limit of the type.
    DeviceListBase(DeviceMgr *deviceMgr, int deviceType, unsigned int maxDevices);
    // A copy of other with cloned devices, attached to controller when given.
    DeviceListBase(const DeviceListBase &other, Controller *controller);
    DeviceListBase &operator=(const DeviceListBase &other);
    virtual ~DeviceListBase();

    virtual bool IsReserved(int index) const;
    virtual utf::string GetReservedName(int index) const;
    // A new device of the list's kind that the caller owns; source may be null.
    virtual Device *NewDevice(const DeviceSource *source) = 0;
    // The word written under "class/" for device.
    virtual utf::string GetTypeKey(const Device *device) const;

    std::vector<Device *> &GetDevices() { return mDevices; }
    const std::vector<Device *> &GetDevices() const { return mDevices; }
    DeviceMgr *GetDeviceMgr() const { return mDeviceMgr; }
    int GetDeviceType() const { return mDeviceType; }
    void SetDeviceType(int deviceType) { mDeviceType = deviceType; }
    // The network adapters' limit follows the hardware version; never above the slots.
    unsigned int GetMaxDevices() const;
    // Replaces the slots by that many empty ones.
    void SetMaxDevices(unsigned int maxDevices);
    bool IsIndexed() const { return mIndexSlots.size() > 1; }
    Device *GetDeviceAt(int index) const;
    // Searches the devices and, for controllers, the devices attached to them.
    Device *FindDeviceByKey(const utf::string &key) const;
    bool CanAddDevice() const;
    bool CanHotAddDevice() const;

    // Creates and inserts a new device; throws cui::Error when the list is full.
    Device *AddDevice();
    // Throws cui::Error when no index is free; then nothing changed and the caller keeps
    // the device.
    void InsertDevice(Device *device);
    void RemoveDevice(Device *device, bool destroy);
    // For the loaders: appends without a slot; Load gives the slots.
    void AppendDevice(Device *device) { mDevices.push_back(device); }

    void ReserveIndex(unsigned int index);
    void ClearReserved();
    void Clear();

    void Load();
    // Writes removed, new and changed devices below the context's current path.
    void Save(dudo::Ctx ctx);
    void SaveQOR(RemoteObjectList &specs);
    void CopyDevicesFrom(const DeviceListBase &other, Controller *controller);

    sigc::signal<void, Device *> deviceAdded;
    sigc::signal<void, Device *> deviceRemoved;
    sigc::signal<void, Device *, int> deviceIndexChanged;
    sigc::signal<void> changed;
    sigc::signal<void> reservedChanged;

private:
    void Occupy(Device *device, int index);
    void FreeSlot(int index);
    void OnDeviceIndexChanged(int oldIndex, Device *device);
    // Whether device can be written to DUDO (remote false) or to a remote server.
    bool CanSave(const Device *device, bool remote) const;
    void SaveDevice(dudo::Ctx ctx, Device *device);

    DeviceMgr *mDeviceMgr;
    int mDeviceType;
    std::vector<IndexedDevice *> mIndexSlots;
    std::set<unsigned int> mReserved;
    std::vector<Device *> mDevices;
    std::vector<utf::string> mRemovedNodes;
    std::map<utf::string, unsigned int> mRemovedDisks;
    unsigned int mMaxDevices = 0;
};

// The list of devices of kind T.
template <typename T>
class DeviceList : public DeviceListBase {
public:
    DeviceList(DeviceMgr *deviceMgr, int deviceType, unsigned int maxDevices)
        : DeviceListBase(deviceMgr, deviceType, maxDevices)
    {
    }
    DeviceList(const DeviceList &other) : sigc::trackable(), DeviceListBase(other, nullptr) {}
    DeviceList &operator=(const DeviceList &other)
    {
        DeviceListBase::operator=(other);
        return *this;
    }

    Device *NewDevice(const DeviceSource *) override { return new T(GetDeviceMgr()); }
};

}  // namespace vmdevice
}  // namespace cui
