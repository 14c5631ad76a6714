// The device manager that loads a VM's devices into its lists, from DUDO or from a server.
#pragma once

#include "cuiDeviceMgr.h"

namespace cui {

class VMDeviceMgr : public DeviceMgr {
public:
    explicit VMDeviceMgr(VM *vm) : DeviceMgr(vm) {}

    // Reloads every device list.
    virtual void Reload() = 0;
    // Fills list with its devices (AppendDevice), each indexed and loaded.
    virtual void LoadDevices(vmdevice::DeviceListBase &list) = 0;
};

}  // namespace cui
