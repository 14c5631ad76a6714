#include "cuiDeviceMgr.h"

#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "log.h"
#include "vmdeviceCpu.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceParallelPort.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceSerialPort.h"
#include "vmdeviceSound.h"
#include "vmdeviceSvga.h"
#include "vmdeviceUsb.h"
#include "vmdeviceVmci.h"

namespace cui {

using vmdevice::Device;
using vmdevice::DeviceList;
using vmdevice::DeviceListBase;

DeviceMgr::DeviceMgr(VM *vm)
{
    if (vm == nullptr) {
        return;
    }
    mVM = vm;
    if (VMStatus *status = vm->GetStatus()) {
        status->hardwareVersionChanged.connect(
            sigc::mem_fun(*this, &DeviceMgr::OnHardwareVersionChanged));
        status->guestOSChanged.connect(sigc::mem_fun(*this, &DeviceMgr::OnGuestOSChanged));
    }
    SetDlgMgr(vm->GetDlgMgr());
    SetCfgPath(vm->GetCfgPath());
    SetRemoteDeviceMgr(vm->GetRemoteDeviceMgr());
    SetHost(vm->GetHost());
}

DeviceMgr::~DeviceMgr()
{
    DeleteDeviceLists();
}

void DeviceMgr::OnHardwareVersionChanged()
{
    SetHardwareVersion(DerefOrThrow(mVM)->GetStatus()->GetHardwareVersion());
}

void DeviceMgr::OnGuestOSChanged()
{
    SetGuestOS(DerefOrThrow(mVM)->GetGuestOS());
}

void DeviceMgr::SetHardwareVersion(const HardwareVersion &version)
{
    if (version.GetVersion() == mHardwareVersion.GetVersion()) {
        return;
    }
    mHardwareVersion = version;
    hardwareVersionChanged.emit();
}

void DeviceMgr::SetGuestOS(const GuestOSInfo &guestOS)
{
    mGuestOS = guestOS;
    guestOSChanged.emit();
}

void DeviceMgr::SetHost(Host *host)
{
    if (host == mHost) {
        return;
    }
    mHost = host;
    DeleteDeviceLists();
    if (host != nullptr) {
        CreateDeviceLists();
    }
    hostChanged.emit();
}

void DeviceMgr::DeleteDeviceLists()
{
    // Cleared first, so that nothing a list's destruction runs finds it half gone.
    std::map<int, ListPtr> lists;
    lists.swap(mDeviceLists);
    for (auto &[type, list] : lists) {
        delete list.Get();
    }
}

namespace {

// A controller list sized by the host's answer for the devices on the controllers. The list
// would take 0 as "ask the host for the controllers' own type", which has no limit of its
// own, so an answer below 1 empties the list once built.
template <typename T>
DeviceListBase *NewControllerList(DeviceMgr *mgr, int listType, int hostType)
{
    int limit = mgr->GetHost()->GetHostInfo()->GetMaxDevices(hostType);
    if (limit > 0) {
        return new DeviceList<T>(mgr, listType, static_cast<unsigned int>(limit));
    }
    if (limit < 0) {
        Warning("Controller limit %d of type %d is negative; no controllers are allowed\n", limit,
                hostType);
    }
    auto *list = new DeviceList<T>(mgr, listType, 1);
    list->SetMaxDevices(0);
    return list;
}

}  // namespace

void DeviceMgr::CreateDeviceLists()
{
    auto add = [this](int type, DeviceListBase *list) { mDeviceLists[type] = list; };
    add(Device::TYPE_AUDIO, new DeviceList<vmdevice::Audio>(this, Device::TYPE_AUDIO, 0));
    add(Device::TYPE_VCPU, new DeviceList<vmdevice::CPU>(this, Device::TYPE_VCPU, 1));
    add(Device::TYPE_FLOPPY, new DeviceList<vmdevice::Floppy>(this, Device::TYPE_FLOPPY, 0));
    add(Device::TYPE_IDE_CTLR,
        NewControllerList<vmdevice::IDECtlr>(this, Device::TYPE_IDE_CTLR, Device::TYPE_IDE_DEV));
    add(Device::TYPE_MEMORY, new DeviceList<vmdevice::Memory>(this, Device::TYPE_MEMORY, 1));
    add(Device::TYPE_NIC, new DeviceList<vmdevice::NIC>(this, Device::TYPE_NIC, 0));
    add(Device::TYPE_PARALLEL, new DeviceList<vmdevice::Parallel>(this, Device::TYPE_PARALLEL, 0));
    add(Device::TYPE_SCSI_CTLR,
        NewControllerList<vmdevice::SCSICtlr>(this, Device::TYPE_SCSI_CTLR, Device::TYPE_SCSI_DEV));
    add(Device::TYPE_SERIAL, new DeviceList<vmdevice::Serial>(this, Device::TYPE_SERIAL, 0));
    add(Device::TYPE_SVGA, new DeviceList<vmdevice::SVGA>(this, Device::TYPE_SVGA, 1));
    add(Device::TYPE_USB_CTLR, new DeviceList<vmdevice::USBCtlr>(this, Device::TYPE_USB_CTLR, 0));
    add(Device::TYPE_USB_DEV, new DeviceList<vmdevice::USBDevice>(this, Device::TYPE_USB_DEV, 0));
    add(Device::TYPE_VMCI, new DeviceList<vmdevice::VMCI>(this, Device::TYPE_VMCI, 1));
}

DeviceMgr::ListPtr DeviceMgr::GetDeviceList(int deviceType) const
{
    auto it = mDeviceLists.find(deviceType);
    return it == mDeviceLists.end() ? ListPtr() : it->second;
}

std::list<DeviceMgr::ListPtr> DeviceMgr::GetAllDeviceLists() const
{
    std::list<ListPtr> lists;
    for (const auto &[type, list] : mDeviceLists) {
        lists.push_back(list);
    }
    return lists;
}

Device *DeviceMgr::FindDevice(const utf::string &key) const
{
    for (const auto &[type, list] : mDeviceLists) {
        if (Device *device = DerefOrThrow(list)->FindDeviceByKey(key)) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace cui
