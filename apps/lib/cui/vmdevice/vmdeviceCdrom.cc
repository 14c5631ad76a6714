/*
 * Models a virtual CD/DVD drive that can use a client device, a host drive or an image file. It
 * inherits those three backings over one shared Device, so loading and saving run the common
 * removable-device part first and then offer the same node to each backing in turn. The drive
 * itself adds the raw flag, which applies to client and host drives but not to images. For a
 * remote host the same state is turned into a backing object whose class, not a property, carries
 * the raw flag. The rest builds default names, summaries and menu texts from the backing, bus and
 * ordinal.
 */
#include "vmdeviceCdrom.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

namespace {

constexpr int kHostOSWin32 = 1;

// The texts are matched to the fields by position, so their order must follow DriveSummaryTexts.
// The first four take one string argument; the last two are shown without formatting and must hold
// no placeholder.
const DriveSummaryTexts kSummaryTexts = {
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryPhysical)Using drive %s",
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryFile)Using file %s",
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryClientLocalFile)Using client file %s",
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryClientLocalDevice)Using client device %s",
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryClient)Using client device",
    "@&!*@*@(msg.cui.vmDevice.cdrom.summaryUnknown)Using unknown backend",
};

HostInfo *HostInfoOf(const DeviceMgr *mgr)
{
    Host *host = mgr != nullptr ? mgr->GetHost() : nullptr;
    return host != nullptr ? host->GetHostInfo() : nullptr;
}

// Without a manager the version is 0, which fails the "above 5" test in InitHostDevice and leads
// to a named drive unless the host runs Windows.
int HardwareVersionOf(const DeviceMgr *mgr)
{
    return mgr != nullptr ? mgr->GetHardwareVersion().GetVersion() : 0;
}

}  // namespace

// The three references may be the same object, as CDROM::GetSummary passes them. The tests exclude
// one another because they compare one kind word, so their order does not affect the result.
utf::string DriveSummary(const DriveSummaryTexts &texts, const PhysicalBackend &physical,
                         const FileBackend &file, const ClientBackend &client)
{
    if (physical.UsesPhysicalBackend()) {
        if (physical.GetAutoDetect()) {
            return GetLocalString(kAutoDetectText);
        }
        return Format(GetLocalString(texts.physical).c_str(), physical.GetDeviceName().c_str());
    }
    if (file.UsesFileBackend()) {
        return Format(GetLocalString(texts.file).c_str(), file.GetFileName().c_str());
    }
    if (client.UsesClientBackend()) {
        // The client path is meaningful just while the device is connected here, so the plain text
        // without a path is used otherwise.
        if (!client.IsConnectedHere()) {
            return GetLocalString(texts.client);
        }
        const char *text = client.IsClientFile() ? texts.clientFile : texts.clientDevice;
        return Format(GetLocalString(text).c_str(), client.GetClientPath().c_str());
    }
    return GetLocalString(texts.unknown);
}

// Device is a virtual base, so it gets its manager here and not from the backings.
// FileBackend(true) makes this drive use the "image" node word.
CDROM::CDROM(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller),
      RemovableDevice(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      FileBackend(true)
{
    // This runs in the body because it needs the manager held by Device and writes to the physical
    // backing, which must both be constructed by then.
    InitHostDevice();
}

// InitHostDevice is not called, so the copy keeps the source's host drive name instead of asking
// the host again.
CDROM::CDROM(const CDROM &other, Controller *controller)
    : sigc::trackable(),
      Device(other),
      ControlledDevice(other, controller),
      RemovableDevice(other),
      ClientBackend(other),
      PhysicalBackend(other),
      FileBackend(other),
      mRaw(other.mRaw),
      mPermanent(other.mPermanent)
{
}

CDROM::~CDROM() = default;

// Unlike SetDefaultHostDevice, this also turns auto-detect on for a Windows host with old
// hardware. Version 5 on another host takes the first drive listed. This prepares the physical
// backing's settings without selecting that backing.
void CDROM::InitHostDevice()
{
    DeviceMgr *mgr = GetDeviceMgr();
    HostInfo *info = HostInfoOf(mgr);
    if (HardwareVersionOf(mgr) > 5 || (info != nullptr && info->GetOSType() == kHostOSWin32)) {
        SetAutoDetect(true);
        return;
    }
    SetAutoDetect(false);
    HostInfo::DeviceList drives;
    if (info != nullptr) {
        drives = info->GetHostDevices(TYPE_CDROM);
    }
    // An empty list, or no host information at all, falls back to the usual Linux device path so
    // that the name is not empty.
    SetDeviceName(drives.empty() ? utf::string("/dev/cdrom") : drives.front().second);
}

void CDROM::SetRaw(bool raw)
{
    if (mRaw != raw) {
        mRaw = raw;
        changed.emit();
    }
}

// The name follows the bus and the drive's place among CD/DVD drives: on IDE the first is "CD/DVD
// (IDE)" and the second "CD/DVD 2 (IDE)". A new drive gets no number.
void CDROM::ResetDefaultName()
{
    // A drive not yet attached has no bus to be named after.
    if (GetController() == nullptr) {
        return;
    }
    int bus = GetController()->GetBusType();
    const char *busText = bus == Controller::BUS_SCSI  ? "SCSI"
                          : bus == Controller::BUS_IDE ? "IDE"
                                                       : nullptr;
    if (busText == nullptr) {
        NOT_IMPLEMENTED();
    }
    if (IsNew()) {
        SetDefaultName(
            Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.cdrom.nameNew)New CD/DVD (%s)").c_str(),
                   busText));
        return;
    }
    // An ordinal below 1 matches neither branch and leaves the present default name in place.
    int n = GetTypeOrdinal(TYPE_CDROM);
    if (n == 1) {
        SetDefaultName(Format(
            GetLocalString("@&!*@*@(msg.cui.vmdevice.cdrom.name)CD/DVD (%s)").c_str(), busText));
    } else if (n >= 2) {
        SetDefaultName(
            Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.cdrom.names)CD/DVD %d (%s)").c_str(), n,
                   busText));
    }
}

// For a classPath of "c/" the backings read below c/subclass/cdrom/.
void CDROM::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    utf::string sub = classPath + "subclass/" + GetTypeKey() + "/";
    ClientBackend::Load(ctx, sub);
    PhysicalBackend::Load(ctx, sub);
    FileBackend::Load(ctx, sub);
    // The raw flag lives under hostif/device/, which an image node does not use, so with a file
    // backing mRaw keeps its value. It is assigned directly, without the changed signal that
    // SetRaw gives.
    if (UsesPhysicalBackend() || UsesClientBackend()) {
        mRaw = bool(ctx[sub + "hostif/device/raw/"]);
    }
}

// The drive must be attached, since the controller index is written first. At most one backing
// then writes, namely the one in use.
void CDROM::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "ctlrIx/"] = GetController()->GetIndex();
    ctx[classPath + "subclass/"] = GetTypeKey();
    RemovableDevice::Save(ctx, classPath);
    utf::string sub = classPath + "subclass/" + GetTypeKey() + "/";
    ClientBackend::Save(ctx, sub);
    PhysicalBackend::Save(ctx, sub);
    FileBackend::Save(ctx, sub);
    if (UsesPhysicalBackend() || UsesClientBackend()) {
        ctx[sub + "hostif/device/raw/"] = mRaw;
    }
    // ClientBackend::Load claims a "device" node when this flag is true. Clearing it keeps a drive
    // that was switched from client to physical from loading back as a client drive.
    if (UsesPhysicalBackend()) {
        ctx[sub + "hostif/device/clientDevice/"] = false;
    }
}

void CDROM::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    RemoteObject backing = GetRemoteBacking(device, "CD/DVD drive");
    if (!backing) {
        // Clearing the kind keeps a backing chosen earlier from appearing to be in use. Returning
        // here also spares a further log line from each backing.
        UseBackingKind(utf::string());
        return;
    }
    ClientBackend::LoadQOR(device);
    PhysicalBackend::LoadQOR(device);
    FileBackend::LoadQOR(device);
    if (UsesPhysicalBackend() || UsesClientBackend()) {
        LoadRawQOR(backing);
    }
}

// Passthrough classes mean raw and ATAPI classes mean not raw, each in a remote and a host form.
// NewBackingQOR makes the same choice in reverse, so both must change together.
void CDROM::LoadRawQOR(const RemoteObject &backing)
{
    GObject *object = backing->gobj();
    if (gmorel::IsA(
            object,
            tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type()) ||
        gmorel::IsA(object,
                    tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type())) {
        mRaw = true;
    } else if (gmorel::IsA(
                   object,
                   tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type()) ||
               gmorel::IsA(object,
                           tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type())) {
        mRaw = false;
    } else {
        Log("Unrecognized CDROM backing type. Using \"raw\".\n");
        mRaw = true;
    }
}

// The result is null when none of the three backings is in use, and SaveQOR then sets a null
// backing.
RemoteObject CDROM::NewBackingQOR() const
{
    RemoteObject backing;
    if (UsesClientBackend()) {
        backing = NewGObject(
            mRaw ? tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type()
                 : tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type());
        // No device name is known for a client drive, so the property is set to an empty string.
        gmorel::SetStringProperty(backing->gobj(), "deviceName", utf::string());
    } else if (UsesPhysicalBackend()) {
        backing =
            NewGObject(mRaw ? tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type()
                            : tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), "deviceName", GetDeviceName());
    } else if (UsesFileBackend()) {
        backing = NewGObject(tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), "fileName", GetFileName());
    }
    return backing;
}

// Appends one edit specification to specs and leaves its existing entries alone. The key is held
// as text and converted to a number, so "3000" is sent as 3000.
void CDROM::SaveQOR(RemoteObjectList &specs)
{
    RemoteObject device = NewGObject(tessel_qor_vm_device_virtual_cdrom_get_type());
    gmorel::SetIntProperty(device->gobj(), "key", StringToInt(GetKey()));
    Controller *controller = GetController();
    // An unattached drive is sent with controller key 0.
    gmorel::SetIntProperty(device->gobj(), "controllerKey",
                           controller != nullptr ? StringToInt(controller->GetKey()) : 0);
    gmorel::SetIntProperty(device->gobj(), "unitNumber", GetIndex());
    SaveConnectInfoQOR(device);
    gmorel::SetObjectProperty(device->gobj(), "backing", NewBackingQOR());
    RemoteObject spec = NewGObject(tessel_qor_vm_device_virtual_device_spec_get_type());
    gmorel::SetObjectProperty(spec->gobj(), "device", device);
    gmorel::SetOperationProperty(spec->gobj(), "operation",
                                 TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT);
    specs.push_back(spec);
}

Device::Type CDROM::GetType() const
{
    return TYPE_CDROM;
}

utf::string CDROM::GetSummary()
{
    return DriveSummary(kSummaryTexts, *this, *this, *this);
}

// Both conditions are needed: an IDE drive is not hot-pluggable at any version, nor is a drive
// without a controller.
bool CDROM::IsHotPluggable() const
{
    return IsAtLeast7() && GetController() != nullptr &&
           GetController()->GetBusType() == Controller::BUS_SCSI;
}

// The caller receives a newly allocated drive bound to the given controller, which may differ from
// the source's. Nothing here keeps a pointer to it.
Device *CDROM::Clone(Controller *controller) const
{
    return new CDROM(*this, controller);
}

// The four connection texts share this ordinal, which is also the one in the default name, so menu
// and name give a drive the same number.
int CDROM::MenuNumber() const
{
    return GetTypeOrdinal(TYPE_CDROM);
}

utf::string CDROM::GetConnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.connect)Connect CD/DVD",
        "@&!*@*@(button.cui.vmmenu.device.CDROM.Plural.connect)Connect CD/DVD %d", MenuNumber());
}

utf::string CDROM::GetDisconnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.disconnect)Disconnect CD/DVD",
        "@&!*@*@(button.cui.vmmenu.device.CDROM.Plural.disconnect)Disconnect CD/DVD %d",
        MenuNumber());
}

utf::string CDROM::GetConnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.connected)CD/DVD: Connected",
        "@&!*@*@(button.cui.vmmenu.device.CDROM.Plural.connected)CD/DVD %d: Connected",
        MenuNumber());
}

utf::string CDROM::GetDisconnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.disconnected)CD/DVD: Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.CDROM.Plural.disconnected)CD/DVD %d: Disconnected",
        MenuNumber());
}

utf::string CDROM::GetChooseImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.chooseImage)Choose Disk Image...");
}

utf::string CDROM::GetCurrentImageString() const
{
    return CurrentImageText(
        "@&!*@*@(button.cui.vmmenu.device.CDROM.currentImage)Using Disk Image (%s)");
}

utf::string CDROM::GetNoImageString() const
{
    return GetLocalString("@&!*@*@(button.cui.vmmenu.device.CDROM.noImage)Not Using Disk Image");
}

// This word is both the stored subclass value and a path component in Load and Save. Changing it
// would make drives saved earlier unreadable at the new path.
utf::string CDROM::GetTypeKey() const
{
    return "cdrom";
}
}  // namespace vmdevice
}  // namespace cui
