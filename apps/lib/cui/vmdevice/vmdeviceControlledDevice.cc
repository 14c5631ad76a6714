#include "vmdeviceControlledDevice.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace cui {
namespace vmdevice {

namespace {

DeviceMgr *MgrOf(Controller *controller)
{
    return controller != nullptr ? controller->GetDeviceMgr() : nullptr;
}

const char *NodePrefix(const Controller *controller)
{
    return controller->GetType() == Device::TYPE_SCSI_CTLR ? "scsi" : "ide";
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

utf::string ControlledDevice::GetNodeName() const
{
    if (mController == nullptr) {
        return utf::string();
    }
    int unit = GetUnitNumber() >= 0 ? GetUnitNumber() : GetIndex();
    return Format("%s%d:%d", NodePrefix(mController), mController->GetIndex(), unit);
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
            auto *attached = dynamic_cast<DeviceListBase *>(controller);
            if (attached == nullptr) {
                continue;
            }
            for (Device *device : attached->GetDevices()) {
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
