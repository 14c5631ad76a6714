#include "vmdeviceUsb.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

namespace {

const char kUSBSummary[] = "@&!*@*@(msg.cui.vmDevice.usb.summary)Present";

}  // namespace

USBCtlr::USBCtlr(DeviceMgr *deviceMgr) : Device(deviceMgr), mEhciEnabled(HardwareSupportsUSB2()) {}

USBCtlr::USBCtlr(const USBCtlr &other)
    : sigc::trackable(),
      Device(other),
      mAutoconnectDevices(other.mAutoconnectDevices),
      mUhciEnabled(other.mUhciEnabled),
      mEhciEnabled(other.mEhciEnabled),
      mAllowHID(other.mAllowHID)
{
}

USBCtlr::~USBCtlr() = default;

bool USBCtlr::HardwareSupportsUSB2() const
{
    return GetDeviceMgr() != nullptr && GetDeviceMgr()->GetHardwareVersion().SupportsUSB2();
}

void USBCtlr::SetFlag(bool &flag, bool value)
{
    if (flag != value) {
        flag = value;
        changed.emit();
    }
}

void USBCtlr::SetAutoconnectDevices(bool autoconnect)
{
    SetFlag(mAutoconnectDevices, autoconnect);
}

void USBCtlr::SetUHCIEnabled(bool enabled)
{
    SetFlag(mUhciEnabled, enabled);
}

bool USBCtlr::IsEHCIEnabled() const
{
    return mEhciEnabled && HardwareSupportsUSB2();
}

void USBCtlr::SetEHCIEnabled(bool enabled)
{
    SetFlag(mEhciEnabled, enabled);
}

void USBCtlr::SetAllowHID(bool allow)
{
    SetFlag(mAllowHID, allow);
}

void USBCtlr::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.USBCtlr.name)USB Controller"));
}

void USBCtlr::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    SetAutoconnectDevices(ctx[classPath + "autoconnectDevices/"]);
    SetUHCIEnabled(ctx[classPath + "uhci/"]);
    SetEHCIEnabled(ctx[classPath + "ehci/"]);
    SetAllowHID(ctx[classPath + "allowHID/"]);
}

void USBCtlr::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "autoconnectDevices/"] = mAutoconnectDevices;
    ctx[classPath + "uhci/"] = mUhciEnabled;
    ctx[classPath + "ehci/"] = IsEHCIEnabled();
    ctx[classPath + "allowHID/"] = mAllowHID;
}

void USBCtlr::LoadQOR(const RemoteObject &device)
{
    GObject *object = device ? device->gobj() : nullptr;
    SetAutoconnectDevices(gmorel::GetBoolProperty(object, "autoConnectDevices"));
    SetEHCIEnabled(gmorel::GetBoolProperty(object, "ehciEnabled"));
    SetUHCIEnabled(true);
    SetAllowHID(false);
}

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
    return GetLocalString(kUSBSummary);
}

bool USBCtlr::IsHotPluggable() const
{
    return IsAtLeast7() && mUhciEnabled;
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

USBDevice::USBDevice(const USBDevice &other)
    : sigc::trackable(), Device(other), mDeviceName(other.mDeviceName), mConnected(other.mConnected)
{
}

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

void USBDevice::LoadQOR(const RemoteObject &device)
{
    GObject *object = device ? device->gobj() : nullptr;
    RemoteObject backing = gmorel::GetObjectProperty(object, "backing");
    mConnected = gmorel::GetBoolProperty(object, "connected");
    if (!backing) {
        Log("A remote USB device has no backing; its host device name stays empty\n");
        mDeviceName = utf::string();
        return;
    }
    mDeviceName = gmorel::GetStringProperty(backing->gobj(), "deviceName");
}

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
    return GetLocalString(kUSBSummary);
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
