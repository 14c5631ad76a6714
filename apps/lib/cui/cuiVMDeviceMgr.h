// The device manager that loads a VM's devices into its lists, from DUDO or from a server,
// and drives the USB devices the running VM offers.
#pragma once

#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

// Whether a USB device string describes a device that can be shared: its three-bit
// "deviceType" value has bit 2 set. A string that does not parse is not sharable.
bool IsSharableUSBDevice(const utf::string &description);

class VMDeviceMgr : public DeviceMgr {
public:
    // One USB device: of the running VM (local back-end) or of the client machine, lent to a
    // remote VM or not (remote back-end).
    struct USBDeviceEntry {
        // The key: the device's DUDO node, or "USB:path:" and the path text of a client device.
        utf::string nodePath;
        utf::string name;
        utf::string physPath;
        // Vendor id << 16 | product id in the low 32 bits, the device's info word above.
        int64 id = 0;
        bool connected = false;
        unsigned int family = 0;
        // Local: the device can be shared.
        bool sharable = false;
        // Remote: the info word in the id's high 32 bits is valid.
        bool hasInfo = false;
        int port = 0;
        utf::string portName;
        // Local: bit 0, a card is in the reader; bit 1, the virtual device reports a card
        // inserted.
        unsigned int flags = 0;
        // Remote: the USB library's extra word of the device (its in-use tag), as it came.
        unsigned int extra = 0;
    };

    explicit VMDeviceMgr(VM *vm) : DeviceMgr(vm) {}

    // Reloads every device list.
    virtual void Reload() = 0;
    // Fills list with its devices (AppendDevice), each indexed and loaded.
    virtual void LoadDevices(vmdevice::DeviceListBase &list) = 0;
    // The devices the running VM offers; connected counts those connected now.
    virtual std::vector<USBDeviceEntry> GetUSBDevices(unsigned int &connected) = 0;
    // Connects the device at nodePath when it is disconnected, else disconnects it.
    virtual void ToggleUSBDevice(const utf::string &nodePath) = 0;
    // Emulates a smart card put into (insert) or taken out of a virtual reader.
    virtual void EmulateSmartCardEvent(const USBDeviceEntry &device, bool insert,
                                       const AbortSlot &abort, const DoneSlot &done) = 0;
};

// The remote back-end's name for the record of one USB device.
using LocalUSBDev = VMDeviceMgr::USBDeviceEntry;

}  // namespace cui
