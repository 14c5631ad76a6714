#include "vmdeviceFloppy.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "vmdeviceCdrom.h"

namespace cui {
namespace vmdevice {

namespace {

const DriveSummaryTexts kSummaryTexts = {
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryPhysical)Using drive %s",
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryFile)Using file %s",
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryClientLocalFile)Using client file %s",
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryClientLocalDevice)Using client device %s",
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryClient)Using client device",
    "@&!*@*@(msg.cui.vmDevice.floppy.summaryUnknown)Using unknown backend",
};

}  // namespace

Floppy::Floppy(DeviceMgr *deviceMgr)
    : Device(deviceMgr), RemovableDevice(deviceMgr), FileBackend(true)
{
    InitHostDevice();
}

Floppy::Floppy(const Floppy &other)
    : sigc::trackable(),
      Device(other),
      RemovableDevice(other),
      ClientBackend(other),
      PhysicalBackend(other),
      FileBackend(other),
      mReadOnly(other.mReadOnly)
{
}

Floppy::~Floppy() = default;

void Floppy::InitHostDevice()
{
    DeviceMgr *mgr = GetDeviceMgr();
    if (mgr != nullptr && mgr->GetHardwareVersion().GetVersion() > 5) {
        SetAutoDetect(true);
        return;
    }
    SetAutoDetect(false);
    Host *host = mgr != nullptr ? mgr->GetHost() : nullptr;
    if (host == nullptr) {
        return;
    }
    switch (host->GetHostInfo()->GetOSType()) {
        case HostInfo::OS_POSIX:
            SetDeviceName("/dev/fd0");
            break;
        case HostInfo::OS_WINDOWS:
            SetDeviceName("A:");
            break;
        default:
            // No usual drive name to offer: let the VM find one.
            SetAutoDetect(true);
            break;
    }
}

void Floppy::SetReadOnly(bool readOnly)
{
    if (mReadOnly != readOnly) {
        mReadOnly = readOnly;
        changed.emit();
    }
}

utf::string Floppy::GetNodeName() const
{
    return Format("floppy%d", GetUnitNumber() >= 0 ? GetUnitNumber() : GetIndex());
}

void Floppy::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Floppy.name)Floppy",
                           "@&!*@*@(msg.cui.vmdevice.Floppy.nameNumbered)Floppy %d");
}

void Floppy::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    ClientBackend::Load(ctx, classPath);
    PhysicalBackend::Load(ctx, classPath);
    FileBackend::Load(ctx, classPath);
    if (UsesFileBackend()) {
        SetReadOnly(ctx[classPath + "hostif/image/readonly/"]);
    }
}

void Floppy::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Save(ctx, classPath);
    ClientBackend::Save(ctx, classPath);
    PhysicalBackend::Save(ctx, classPath);
    FileBackend::Save(ctx, classPath);
    if (UsesFileBackend()) {
        ctx[classPath + "hostif/image/readonly/"] = mReadOnly;
    } else if (UsesPhysicalBackend()) {
        ctx[classPath + "hostif/device/clientDevice/"] = false;
    }
}

void Floppy::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    if (!GetRemoteBacking(device, "floppy drive")) {
        UseBackingKind(utf::string());
        return;
    }
    ClientBackend::LoadQOR(device);
    PhysicalBackend::LoadQOR(device);
    FileBackend::LoadQOR(device);
    // The remote specification carries no read-only flag.
    if (UsesFileBackend()) {
        SetReadOnly(false);
    }
}

RemoteObject Floppy::NewBackingQOR() const
{
    RemoteObject backing;
    if (UsesClientBackend()) {
        backing =
            NewGObject(tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), "deviceName", utf::string());
    } else if (UsesPhysicalBackend()) {
        backing = NewGObject(tessel_qor_vm_device_virtual_floppy_device_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), "deviceName", GetDeviceName());
    } else if (UsesFileBackend()) {
        backing = NewGObject(tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), "fileName", GetFileName());
    }
    return backing;
}

void Floppy::SaveQOR(RemoteObjectList &specs)
{
    RemoteObject device = NewGObject(tessel_qor_vm_device_virtual_floppy_get_type());
    gmorel::SetIntProperty(device->gobj(), "key", StringToInt(GetKey()));
    SaveConnectInfoQOR(device);
    gmorel::SetObjectProperty(device->gobj(), "backing", NewBackingQOR());
    AppendEditSpec(specs, device);
}

Device::Type Floppy::GetType() const
{
    return TYPE_FLOPPY;
}

utf::string Floppy::GetSummary()
{
    return DriveSummary(kSummaryTexts, *this, *this, *this);
}

Device *Floppy::Clone(Controller *) const
{
    return new Floppy(*this);
}

utf::string Floppy::GetConnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.connect)Connect Floppy",
        "@&!*@*@(button.cui.vmmenu.device.Floppy.Plural.connect)Connect Floppy %d", GetNumber());
}

utf::string Floppy::GetDisconnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.disconnect)Disconnect Floppy",
        "@&!*@*@(button.cui.vmmenu.device.Floppy.Plural.disconnect)Disconnect Floppy %d",
        GetNumber());
}

utf::string Floppy::GetConnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.connected)Floppy: Connected",
        "@&!*@*@(button.cui.vmmenu.device.Floppy.Plural.connected)Floppy %d: Connected",
        GetNumber());
}

utf::string Floppy::GetDisconnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.disconnected)Floppy: Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.Floppy.Plural.disconnected)Floppy %d: Disconnected",
        GetNumber());
}

utf::string Floppy::GetChooseImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.chooseImage)Choose Floppy Image...");
}

utf::string Floppy::GetCurrentImageString() const
{
    return CurrentImageText(
        "@&!*@*@(button.cui.vmmenu.device.Floppy.currentImage)Using Floppy Image (%s)");
}

utf::string Floppy::GetNoImageString() const
{
    return GetLocalString("@&!*@*@(button.cui.vmmenu.device.Floppy.noImage)Not Using Floppy Image");
}

utf::string Floppy::GetTypeKey() const
{
    return "floppy";
}
}  // namespace vmdevice
}  // namespace cui
