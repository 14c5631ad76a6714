// The base of the IDE and SCSI controllers: a device, and the list of the devices attached
// to it, which it creates, keys and watches.
#pragma once

#include <map>

#include "vmdeviceDeviceList.h"

namespace cui {
namespace vmdevice {

class ControlledDevice;

class Controller : public Device, public DeviceListBase {
public:
    enum BusType { BUS_SCSI = 1, BUS_IDE = 2 };

    // listType: the type of the attached devices; the host gives their number.
    Controller(DeviceMgr *deviceMgr, int busType, int listType, const utf::string &nodePrefix);
    ~Controller() override;

    using Device::GetDeviceMgr;
    using Device::GetTypeKey;

    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    // A new attached device for a DUDO node or remote object of this controller; else null.
    Device *NewDevice(const DeviceSource *source) override;
    utf::string GetTypeKey(const Device *device) const override;

    // Attaches a device the user added and gives it its key.
    void AddDevice(ControlledDevice *device);
    int GetBusType() const { return mBusType; }
    utf::string GetNodePrefix() const { return mNodePrefix; }
    // -1 unless a remote server reported one.
    int GetBusNumber() const { return mBusNumber; }
    utf::string GetBusClass() const;

protected:
    Controller(const Controller &other);

private:
    Device *NewDeviceFromNode(const DeviceSource &source);
    Device *NewDeviceFromObject(const RemoteObject &object);
    void Watch(Device *device);
    void WatchAll();
    void OnDeviceRemoved(Device *device);

    std::map<Device *, sigc::connection> mWatches;
    int mBusType;
    utf::string mNodePrefix;
    int mBusNumber = -1;
};

}  // namespace vmdevice
}  // namespace cui
