// The device manager of a VM on a remote server: its lists come from the server's description
// of the VM's hardware ("config", "hardware", "device"), and the client machine's USB devices
// are lent to the VM through the VM's remote-device manager.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMDeviceMgr.h"

#include <glibmm/object.h>

namespace cui {

class VMDeviceMgrQOR : public VMDeviceMgr {
public:
    // remoteVM: the VM's managed object, held for the manager's life. watch: reload whenever
    // the VM's status reports changed devices.
    VMDeviceMgrQOR(VM *vm, const Glib::RefPtr<Glib::Object> &remoteVM, bool watch);
    ~VMDeviceMgrQOR() override;

    // Every list, then devicesLoaded; a list destroyed behind the manager's back throws
    // NullPointerError.
    void Reload() override;
    void LoadDevices(vmdevice::DeviceListBase &list) override;
    // The client machine's USB devices; connected counts those lent to the VM.
    std::vector<LocalUSBDev> GetUSBDevices(unsigned int &connected) override;
    // Takes back the client device with the key when it is lent to the VM, else lends it.
    void ToggleUSBDevice(const utf::string &key) override;
    void EmulateSmartCardEvent(const USBDeviceEntry &device, bool insert, const AbortSlot &abort,
                               const DoneSlot &done) override;

private:
    // A device made from one element of the server's array; null when the list refuses it.
    vmdevice::Device *NewDeviceFromObject(vmdevice::DeviceListBase &list,
                                          const Glib::RefPtr<Glib::Object> &element, int index);
    void LoadSingle(vmdevice::DeviceListBase &list, const Glib::RefPtr<Glib::Object> &hardware);
    void OnUSBDevicesChanged();
    void OnUSBConnectError(bool cancelled, const Error &error, const utf::string &format);

    Glib::RefPtr<Glib::Object> mVMObject;
};

}  // namespace cui
