#include "cuiRemoteDeviceMgr.h"

namespace cui {

RemoteDeviceMgr::RemoteDeviceMgr(VM *vm) : mVM(vm) {}

RemoteDeviceMgr::~RemoteDeviceMgr() = default;

// No client connections are made by this console yet.
bool RemoteDeviceMgr::HasDevice(const utf::string &) const
{
    return false;
}

RemoteDeviceMgr::DeviceInfo RemoteDeviceMgr::GetDeviceInfo(const utf::string &) const
{
    return DeviceInfo();
}

}  // namespace cui
