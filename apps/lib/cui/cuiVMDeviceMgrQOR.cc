// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMDeviceMgrQOR.h"

#include <stdlib.h>
#include <string.h>

#include <map>

#include "cuiDlg.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "usbLib.h"
#include "usbString.h"
#include "vm_assert.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {

namespace {

using vmdevice::Device;
using vmdevice::DeviceListBase;

// The server type of the devices that belong in a list of each kind; kinds without an entry
// load nothing (the processor and memory lists load from the hardware object itself).
const std::map<int, GType> &DeviceTypes()
{
    static const std::map<int, GType> types = {
        {Device::TYPE_SCSI_CTLR, tessel_qor_vm_device_virtual_scsicontroller_get_type()},
        {Device::TYPE_IDE_CTLR, tessel_qor_vm_device_virtual_idecontroller_get_type()},
        // A controller's own list takes every device; its factory keeps those on its bus.
        {Device::TYPE_IDE_DEV, tessel_qor_vm_device_virtual_device_get_type()},
        {Device::TYPE_SCSI_DEV, tessel_qor_vm_device_virtual_device_get_type()},
        {Device::TYPE_FLOPPY, tessel_qor_vm_device_virtual_floppy_get_type()},
        {Device::TYPE_NIC, tessel_qor_vm_device_virtual_ethernet_card_get_type()},
        {Device::TYPE_SERIAL, tessel_qor_vm_device_virtual_serial_port_get_type()},
        {Device::TYPE_PARALLEL, tessel_qor_vm_device_virtual_parallel_port_get_type()},
        {Device::TYPE_USB_CTLR, tessel_qor_vm_device_virtual_usbcontroller_get_type()},
        {Device::TYPE_AUDIO, tessel_qor_vm_device_virtual_sound_card_get_type()},
        {Device::TYPE_SVGA, tessel_qor_vm_device_virtual_machine_video_card_get_type()},
        {Device::TYPE_DISK, tessel_qor_vm_device_virtual_disk_get_type()},
        {Device::TYPE_CDROM, tessel_qor_vm_device_virtual_cdrom_get_type()},
        {Device::TYPE_USB_DEV, tessel_qor_vm_device_virtual_usb_get_type()},
    };
    return types;
}

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

// The key of a client USB device at a bus path.
utf::string USBKey(const utf::string &path)
{
    return utf::string("USB:path:") + path;
}

}  // namespace

VMDeviceMgrQOR::VMDeviceMgrQOR(VM *vm, const Glib::RefPtr<Glib::Object> &remoteVM, bool watch)
    : VMDeviceMgr(vm), mVMObject(remoteVM)
{
    VMStatus *status = vm != nullptr ? vm->GetStatus() : nullptr;
    if (watch && status != nullptr) {
        status->devicesChanged.connect(sigc::mem_fun(*this, &VMDeviceMgrQOR::Reload));
    }
}

VMDeviceMgrQOR::~VMDeviceMgrQOR()
{
    notify_callbacks();
}

void VMDeviceMgrQOR::Reload()
{
    for (const ListPtr &ptr : GetAllDeviceLists()) {
        DerefOrThrow(ptr)->Load();
    }
    devicesLoaded.emit();
}

void VMDeviceMgrQOR::LoadDevices(DeviceListBase &list)
{
    Glib::RefPtr<Glib::Object> config = gmorel::GetObjectProperty(Raw(mVMObject), "config");
    Glib::RefPtr<Glib::Object> hardware = gmorel::GetObjectProperty(Raw(config), "hardware");
    int kind = list.GetDeviceType();
    if (kind == Device::TYPE_VCPU || kind == Device::TYPE_MEMORY) {
        LoadSingle(list, hardware);
        return;
    }
    auto type = DeviceTypes().find(kind);
    if (type == DeviceTypes().end()) {
        return;
    }
    unsigned int max = list.GetMaxDevices();
    int index = 0;
    for (const Glib::RefPtr<Glib::Object> &element :
         gmorel::GetObjectsProperty(Raw(hardware), "device")) {
        if (!gmorel::IsA(element->gobj(), type->second)) {
            continue;
        }
        if (unsigned(index) >= max) {
            Warning("Attempted to add %s with index %d, but only %u devices are supported\n",
                    gmorel::TypeName(element->gobj()), index, max);
            continue;
        }
        Device *device = NewDeviceFromObject(list, element, index);
        if (device == nullptr) {
            continue;
        }
        list.AppendDevice(device);
        device->LoadQOR(element);
        index++;
    }
}

void VMDeviceMgrQOR::LoadSingle(DeviceListBase &list, const Glib::RefPtr<Glib::Object> &hardware)
{
    Device *device = list.NewDevice(nullptr);
    if (device == nullptr) {
        return;
    }
    device->SetIsNew(false);
    device->SetNodePath("XXX");
    device->SetKey(list.GetDeviceType() == Device::TYPE_VCPU ? "CPU" : "Memory");
    list.AppendDevice(device);
    device->LoadQOR(hardware);
}

Device *VMDeviceMgrQOR::NewDeviceFromObject(DeviceListBase &list,
                                            const Glib::RefPtr<Glib::Object> &element, int index)
{
    vmdevice::DeviceSource source;
    source.remote = element;
    Device *device = list.NewDevice(&source);
    if (device == nullptr) {
        return nullptr;
    }
    GObject *object = element->gobj();
    Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(object, "deviceInfo");
    device->SetIsNew(false);
    device->SetNodePath("XXX");
    device->SetIndex(index);
    device->SetKey(Format("%d", gmorel::GetIntProperty(object, "key")));
    device->SetUnitNumber(gmorel::GetIntProperty(object, "unitNumber"));
    device->SetName(gmorel::GetStringProperty(Raw(info), "label"));
    device->SetRemoteSummary(gmorel::GetStringProperty(Raw(info), "summary"));
    Glib::RefPtr<Glib::Object> connectable = gmorel::GetObjectProperty(object, "connectable");
    if (connectable) {
        auto *removable = dynamic_cast<vmdevice::RemovableDevice *>(device);
        if (removable == nullptr) {
            Warning(
                "VMDeviceMgrQOR::LoadDevices: %s is connectable but is not a "
                "RemovableDevice. The device is being ignored.\n",
                gmorel::TypeName(object));
            delete device;
            return nullptr;
        }
        removable->SetStartConnected(
            gmorel::GetBoolProperty(connectable->gobj(), "startConnected"));
    }
    return device;
}

std::vector<LocalUSBDev> VMDeviceMgrQOR::GetUSBDevices(unsigned int &connected)
{
    std::vector<LocalUSBDev> entries;
    connected = 0;
    UsbDeviceInfo *devices = nullptr;
    int count = UsbLib_EnumDevices(&devices);
    RemoteDeviceMgr *remote = GetRemoteDeviceMgr();
    for (int i = 0; i < count; i++) {
        char path[40] = "";
        UsbString_FormatPath(devices[i].path, path, sizeof path);
        LocalUSBDev entry;
        entry.physPath = path;
        entry.nodePath = USBKey(entry.physPath);
        try {
            entry.name =
                utf::CreateWithLength(devices[i].name, int(strnlen(devices[i].name, USB_NAME_SIZE)),
                                      STRING_ENCODING_UTF8);
        } catch (const utf::ConversionError &) {
            Warning("VMDeviceMgrQOR: USB device at %s has a name that is no UTF-8\n", path);
        }
        uint64 info = USB_DEVICE_ID_INFO(devices[i].id);
        entry.id = int64(info << 32 | USB_DEVICE_ID_VIDPID(devices[i].id));
        entry.family = devices[i].family;
        entry.hasInfo = (devices[i].flags & USB_FLAG_INFO_VALID) != 0;
        entry.extra = devices[i].inUse;
        entry.connected = remote != nullptr && remote->HasDevice(entry.nodePath);
        connected += entry.connected ? 1 : 0;
        entries.push_back(entry);
    }
    free(devices);
    return entries;
}

void VMDeviceMgrQOR::ToggleUSBDevice(const utf::string &key)
{
    RemoteDeviceMgr *remote = GetRemoteDeviceMgr();
    if (remote == nullptr) {
        Warning("VMDeviceMgrQOR: no remote-device manager for USB device %s\n", key.c_str());
        return;
    }
    if (remote->HasDevice(key)) {
        remote->Disconnect(key);
        return;
    }
    utf::string connectError = GetLocalString(
        "@&!*@*@(msg.cui.vm.errorConnectingRemotePeriod)Error connecting remote USB device: %s.");
    utf::string deviceError =
        GetLocalString("@&!*@*@(msg.cui.vm.remoteDeviceErrorPeriod)Remote USB device error: %s.");
    remote->Connect(
        key, false, utf::string(), sigc::mem_fun(*this, &VMDeviceMgrQOR::OnUSBDevicesChanged),
        sigc::bind(sigc::mem_fun(*this, &VMDeviceMgrQOR::OnUSBConnectError), connectError),
        sigc::bind(sigc::mem_fun(*this, &VMDeviceMgrQOR::OnUSBConnectError), deviceError));
}

void VMDeviceMgrQOR::OnUSBDevicesChanged()
{
    VM *vm = GetVM();
    if (vm != nullptr && vm->GetStatus() != nullptr) {
        vm->GetStatus()->usbDevicesChanged.emit();
    }
}

void VMDeviceMgrQOR::OnUSBConnectError(bool cancelled, const Error &error,
                                       const utf::string &format)
{
    if (!cancelled && GetDlgMgr() != nullptr) {
        GetDlgMgr()->NewError(Format(format.c_str(), error.what()), utf::string());
    }
    OnUSBDevicesChanged();
}

void VMDeviceMgrQOR::EmulateSmartCardEvent(const USBDeviceEntry &, bool, const AbortSlot &,
                                           const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

}  // namespace cui
