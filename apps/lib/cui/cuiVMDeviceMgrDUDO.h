// The device manager of a VM of the local host services: its device lists come from the
// VM's DUDO configuration and follow it, and its USB devices are those the running VM
// process publishes and connects.
#pragma once

#include <memory>

#include "cuiVMDeviceMgr.h"
#include "dudoProxy.h"

namespace cui {

class VMDeviceMgrDUDO : public VMDeviceMgr {
public:
    // ctxPath becomes the context's current path when not empty; vmPath is the VM's root
    // (empty for an editable configuration). watch: reload when the VM's devices or their
    // connections change.
    VMDeviceMgrDUDO(VM *vm, const utf::string &ctxPath, const utf::string &vmPath, bool watch);
    ~VMDeviceMgrDUDO() override;

    // Every list but the USB devices', then devicesChanged.
    void Reload() override;
    void LoadDevices(vmdevice::DeviceListBase &list) override;
    std::vector<USBDeviceEntry> GetUSBDevices(unsigned int &connected) override;
    void ToggleUSBDevice(const utf::string &nodePath) override;
    void EmulateSmartCardEvent(const USBDeviceEntry &device, bool insert, const AbortSlot &abort,
                               const DoneSlot &done) override;
    // A Reload on the next turn of the scheduler, replacing one still pending.
    void ScheduleReload();

private:
    void LoadCandidates(vmdevice::DeviceListBase &list);
    // Adds the device the list made of the node, read from the node.
    void LoadDevice(vmdevice::DeviceListBase &list, std::unique_ptr<vmdevice::Device> device,
                    const utf::string &nodePath, const utf::string &classPath, int index);
    void OnToggleUSBDeviceAbort(bool cancelled, const Error &error);

    dudo::Ctx mCtx;
    utf::string mVMPath;
    sigc::connection mReloadConnection;
};

}  // namespace cui
