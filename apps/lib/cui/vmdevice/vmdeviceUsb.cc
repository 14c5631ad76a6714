#include "vmdeviceUsb.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

USBCtlr::USBCtlr(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

USBCtlr::USBCtlr(const USBCtlr &other) : sigc::trackable(), Device(other) {}

USBCtlr::~USBCtlr() = default;

void USBCtlr::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.USBCtlr.name)USB Controller"));
}

void USBCtlr::Load(dudo::Ctx, const utf::string &) {}

void USBCtlr::Save(dudo::Ctx, const utf::string &) {}

void USBCtlr::LoadQOR(const RemoteObject &) {}

void USBCtlr::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type USBCtlr::GetType() const
{
    return TYPE_USB_CTLR;
}

utf::string USBCtlr::GetSummary()
{
    return utf::string();
}

Device *USBCtlr::Clone(Controller *) const
{
    return new USBCtlr(*this);
}

utf::string USBCtlr::GetTypeKey() const
{
    return "usbCtlr";
}

USBDevice::USBDevice(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

USBDevice::USBDevice(const USBDevice &other) : sigc::trackable(), Device(other) {}

USBDevice::~USBDevice() = default;

void USBDevice::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.USBDevice.name)USB Device"));
}

void USBDevice::Load(dudo::Ctx, const utf::string &)
{
    NOT_IMPLEMENTED();
}

void USBDevice::Save(dudo::Ctx, const utf::string &)
{
    NOT_IMPLEMENTED();
}

void USBDevice::LoadQOR(const RemoteObject &) {}

void USBDevice::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type USBDevice::GetType() const
{
    return TYPE_USB_DEV;
}

utf::string USBDevice::GetSummary()
{
    return utf::string();
}

Device *USBDevice::Clone(Controller *) const
{
    return new USBDevice(*this);
}

utf::string USBDevice::GetTypeKey() const
{
    return "usbDev";
}
}  // namespace vmdevice
}  // namespace cui
