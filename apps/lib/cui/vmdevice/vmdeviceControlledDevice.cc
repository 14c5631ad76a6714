#include "vmdeviceControlledDevice.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace cui {
namespace vmdevice {

namespace {

DeviceMgr *MgrOf(Controller *controller)
{
    return controller != nullptr ? controller->GetDeviceMgr() : nullptr;
}

}  // namespace

ControlledDevice::ControlledDevice(Controller *controller) : Device(MgrOf(controller))
{
    Attach(controller);
}

ControlledDevice::ControlledDevice(const ControlledDevice &other, Controller *controller)
    : sigc::trackable(), Device(other)
{
    Attach(controller);
}

ControlledDevice::~ControlledDevice()
{
    mControllerWatch.disconnect();
}

void ControlledDevice::Attach(Controller *controller)
{
    mControllerWatch.disconnect();
    mController = controller;
    if (controller != nullptr) {
        mControllerWatch = controller->indexChanged.connect(
            sigc::hide(sigc::mem_fun(static_cast<Device &>(*this), &Device::ResetDefaultName)));
    }
}

void ControlledDevice::SetController(Controller *controller)
{
    Attach(controller);
    ResetDefaultName();
}

void ControlledDevice::SetBusDefaultName(const char *newName, const char *name, const char *names,
                                         Type type)
{
    if (mController == nullptr) {
        return;
    }
    int bus = mController->GetBusType();
    const char *busText = bus == Controller::BUS_SCSI  ? "SCSI"
                          : bus == Controller::BUS_IDE ? "IDE"
                                                       : nullptr;
    if (busText == nullptr) {
        NOT_IMPLEMENTED();
    }
    if (IsNew()) {
        SetDefaultName(Format(GetLocalString(newName).c_str(), busText));
        return;
    }
    int n = GetTypeOrdinal(type);
    if (n == 1) {
        SetDefaultName(Format(GetLocalString(name).c_str(), busText));
    } else if (n >= 2) {
        SetDefaultName(Format(GetLocalString(names).c_str(), n, busText));
    }
}

utf::string ControlledDevice::GetNodeName() const
{
    if (mController == nullptr) {
        return utf::string();
    }
    int unit = GetUnitNumber() >= 0 ? GetUnitNumber() : GetIndex();
    int bus =
        mController->GetBusNumber() >= 0 ? mController->GetBusNumber() : mController->GetIndex();
    return Format("%s%d:%d", mController->GetNodePrefix().c_str(), bus, unit);
}

int ControlledDevice::GetTypeOrdinal(Type type) const
{
    DeviceMgr *mgr = GetDeviceMgr();
    int count = 0;
    if (mgr == nullptr) {
        return count;
    }
    for (int listType : {TYPE_IDE_CTLR, TYPE_SCSI_CTLR}) {
        DeviceMgr::ListPtr list = mgr->GetDeviceList(listType);
        if (!list) {
            continue;
        }
        for (Device *controller : list.Get()->GetDevices()) {
            for (Device *device : static_cast<Controller *>(controller)->GetDevices()) {
                if (device->GetType() == type) {
                    count++;
                }
                if (device->GetKey() == GetKey()) {
                    return count;
                }
            }
        }
    }
    return count;
}

}  // namespace vmdevice
}  // namespace cui
