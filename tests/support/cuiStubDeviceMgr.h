// A VM's device manager with nothing behind it, for the tests, benches and fuzz targets that
// place the devices themselves: it loads nothing (unless a subclass loads), gives the USB
// devices in usb and ignores requests.
#pragma once

#include <vector>

#include "cuiVMDeviceMgr.h"

namespace ombrix::test {

class StubDeviceMgr : public cui::VMDeviceMgr {
public:
    explicit StubDeviceMgr(cui::VM *vm = nullptr) : VMDeviceMgr(vm) {}
    void Reload() override {}
    void LoadDevices(cui::vmdevice::DeviceListBase &) override {}
    std::vector<USBDeviceEntry> GetUSBDevices(unsigned int &connected) override
    {
        connected = 0;
        return usb;
    }
    void ToggleUSBDevice(const utf::string &) override {}
    void EmulateSmartCardEvent(const USBDeviceEntry &, bool, const cui::AbortSlot &,
                               const cui::DoneSlot &) override
    {
    }
    std::vector<USBDeviceEntry> usb;
};

}  // namespace ombrix::test
