#include "vmdeviceDeviceList.h"

#include <algorithm>

#include "cuiError.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "cuiVMDeviceMgr.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

namespace {

// Far above any limit a host publishes; a larger one would only allocate empty slots.
const unsigned int kMaxIndexSlots = 256;

const char kMaxDevicesReached[] =
    "@&!*@*@(msg.cui.vmDevice.deviceList.maxDevicesReached)"
    "The maximum number of devices of this type has been reached";

unsigned int HostLimit(DeviceMgr *deviceMgr, int deviceType)
{
    Host *host = deviceMgr != nullptr ? deviceMgr->GetHost() : nullptr;
    if (host == nullptr) {
        return 0;
    }
    int limit = host->GetHostInfo()->GetMaxDevices(deviceType);
    if (limit < 0) {
        Warning("Device limit %d of type %d is negative; no devices are allowed\n", limit,
                deviceType);
        return 0;
    }
    return unsigned(limit);
}

unsigned int BoundedSlots(unsigned int maxDevices, int deviceType)
{
    if (maxDevices > kMaxIndexSlots) {
        Warning("Device limit %u of type %d is beyond %u; using %u\n", maxDevices, deviceType,
                kMaxIndexSlots, kMaxIndexSlots);
        return kMaxIndexSlots;
    }
    return maxDevices;
}

// The file of a hard disk, by which a disk removed from a running VM finds its place again;
// empty for other devices and for disks that do not name their file.
utf::string DiskFileName(const Device *device)
{
    (void)dynamic_cast<const HardDisk *>(device);
    return utf::string();
}

}  // namespace

DeviceListBase::DeviceListBase(DeviceMgr *deviceMgr, int deviceType, unsigned int maxDevices)
    : mDeviceMgr(deviceMgr), mDeviceType(deviceType)
{
    SetMaxDevices(maxDevices != 0 ? maxDevices : HostLimit(deviceMgr, deviceType));
}

DeviceListBase::DeviceListBase(const DeviceListBase &other, Controller *controller)
    : sigc::trackable(), mDeviceMgr(other.mDeviceMgr), mDeviceType(other.mDeviceType)
{
    CopyDevicesFrom(other, controller);
}

DeviceListBase &DeviceListBase::operator=(const DeviceListBase &other)
{
    if (this != &other) {
        CopyDevicesFrom(other, nullptr);
    }
    return *this;
}

DeviceListBase::~DeviceListBase()
{
    Clear();
}

bool DeviceListBase::IsReserved(int index) const
{
    return index >= 0 && mReserved.count(unsigned(index)) != 0;
}

utf::string DeviceListBase::GetReservedName(int) const
{
    return GetLocalString("@&!*@*@(msg.cui.reserved)Reserved");
}

utf::string DeviceListBase::GetTypeKey(const Device *device) const
{
    return device->GetTypeKey();
}

unsigned int DeviceListBase::GetMaxDevices() const
{
    unsigned int slots = mIndexSlots.size();
    if (mDeviceType == Device::TYPE_NIC && mDeviceMgr != nullptr) {
        int byVersion = mDeviceMgr->GetHardwareVersion().GetMaxEthernetAdapters();
        return std::min(slots, unsigned(std::max(byVersion, 0)));
    }
    return slots;
}

void DeviceListBase::SetMaxDevices(unsigned int maxDevices)
{
    for (int i = 0; i < int(mIndexSlots.size()); i++) {
        FreeSlot(i);
    }
    mMaxDevices = BoundedSlots(maxDevices, mDeviceType);
    mIndexSlots.assign(mMaxDevices, nullptr);
}

Device *DeviceListBase::GetDeviceAt(int index) const
{
    if (index < 0 || index >= int(mIndexSlots.size()) || mIndexSlots[index] == nullptr) {
        return nullptr;
    }
    return mIndexSlots[index]->device;
}

Device *DeviceListBase::FindDeviceByKey(const utf::string &key) const
{
    for (Device *device : mDevices) {
        if (device->GetKey() == key) {
            return device;
        }
        if (auto *attached = dynamic_cast<const DeviceListBase *>(device)) {
            if (Device *found = attached->FindDeviceByKey(key)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool DeviceListBase::CanAddDevice() const
{
    for (int i = 0; i < int(GetMaxDevices()); i++) {
        if (mIndexSlots[i] == nullptr && !IsReserved(i)) {
            return true;
        }
    }
    return false;
}

bool DeviceListBase::CanHotAddDevice() const
{
    switch (mDeviceType) {
        case Device::TYPE_SCSI_CTLR:
        case Device::TYPE_NIC:
        case Device::TYPE_USB_CTLR:
        case Device::TYPE_AUDIO:
        case Device::TYPE_VMCI:
            return CanAddDevice();
        case Device::TYPE_SCSI_DEV:
        case Device::TYPE_DISK:
        case Device::TYPE_CDROM:
            NOT_IMPLEMENTED();
        default:
            return false;
    }
}

Device *DeviceListBase::AddDevice()
{
    Device *device = NewDevice(nullptr);
    try {
        InsertDevice(device);
    } catch (...) {
        delete device;
        throw;
    }
    return device;
}

void DeviceListBase::InsertDevice(Device *device)
{
    int preferred = -1;
    auto removed = mRemovedDisks.end();
    utf::string file = DiskFileName(device);
    if (!file.empty()) {
        removed = mRemovedDisks.find(file);
        if (removed != mRemovedDisks.end()) {
            preferred = int(removed->second);
        }
    }
    // Within the limit of the list (the hardware version's for network adapters).
    int index = -1;
    for (int i = 0; i < int(GetMaxDevices()) && index < 0; i++) {
        if (mIndexSlots[i] == nullptr && !IsReserved(i)) {
            index = i;
        }
    }
    if (index < 0 && preferred >= 0 && preferred < int(GetMaxDevices()) &&
        mIndexSlots[preferred] == nullptr) {
        index = preferred;
    }
    if (index < 0) {
        throw Error(GetLocalString(kMaxDevicesReached));
    }
    if (removed != mRemovedDisks.end()) {
        mRemovedDisks.erase(removed);
    }
    device->SetIsNew(true);
    device->SetIndex(index);
    mDevices.push_back(device);
    Occupy(device, index);
    device->ResetDefaultName();
    deviceAdded.emit(device);
    changed.emit();
}

void DeviceListBase::RemoveDevice(Device *device, bool destroy)
{
    auto member = std::find(mDevices.begin(), mDevices.end(), device);
    if (member == mDevices.end()) {
        NOT_REACHED();
    }
    // A device without a node of its own (an IDE controller) leaves nothing to mark absent.
    if (!device->IsNew() && !device->GetNodePath().empty()) {
        mRemovedNodes.push_back(device->GetNodePath());
        if (IsVMPoweredOn(mDeviceMgr)) {
            ReserveIndex(unsigned(device->GetIndex()));
            utf::string file = DiskFileName(device);
            if (!file.empty()) {
                mRemovedDisks.emplace(file, unsigned(device->GetIndex()));
            }
        }
    }
    mDevices.erase(member);
    int index = device->GetIndex();
    if (GetDeviceAt(index) == device) {
        FreeSlot(index);
    }
    changed.emit();
    deviceRemoved.emit(device);
    if (destroy) {
        delete device;
    }
}

void DeviceListBase::ReserveIndex(unsigned int index)
{
    mReserved.insert(index);
    reservedChanged.emit();
}

void DeviceListBase::ClearReserved()
{
    mReserved.clear();
    reservedChanged.emit();
}

void DeviceListBase::Clear()
{
    for (int i = 0; i < int(mIndexSlots.size()); i++) {
        FreeSlot(i);
    }
    std::vector<Device *> devices;
    devices.swap(mDevices);
    for (Device *device : devices) {
        delete device;
    }
    mRemovedNodes.clear();
    mReserved.clear();
}

void DeviceListBase::Load()
{
    Clear();
    auto *loader = dynamic_cast<VMDeviceMgr *>(mDeviceMgr);
    if (loader != nullptr) {
        loader->LoadDevices(*this);
    }
    for (Device *device : mDevices) {
        int index = device->GetIndex();
        // A loader gives each index once and below the limit; another device keeps no slot.
        if (index >= 0 && index < int(mIndexSlots.size()) && mIndexSlots[index] == nullptr) {
            Occupy(device, index);
        } else {
            Warning("Device %s has index %d, which is taken or beyond %u; it has no place\n",
                    device->GetKey().c_str(), index, unsigned(mIndexSlots.size()));
        }
        device->ResetDefaultName();
        device->SetDirty(false);
    }
    changed.emit();
}

void DeviceListBase::Save(dudo::Ctx ctx)
{
    for (const utf::string &node : mRemovedNodes) {
        ctx[node + "present/"] = false;
    }
    for (Device *device : mDevices) {
        if (!device->IsDirty() && !device->IsNew()) {
            continue;
        }
        if (!CanSave(device, false)) {
            Warning("A %s device cannot be written to the configuration; skipped\n",
                    device->GetTypeKey().c_str());
            continue;
        }
        SaveDevice(ctx, device);
    }
}

void DeviceListBase::SaveDevice(dudo::Ctx ctx, Device *device)
{
    if (!device->HasDeviceNode()) {
        device->Save(ctx, utf::string());
        return;
    }
    if (device->IsNew()) {
        device->SetNodePath(ctx->NewArrayIndex("dev/#/"));
        device->SetIsNew(false);
    }
    const utf::string &node = device->GetNodePath();
    utf::string word = GetTypeKey(device);
    utf::string classPath = node + "class/" + word + "/";
    ctx[node + "present/"] = true;
    ctx[node + "class/"] = word;
    if (auto *removable = dynamic_cast<RemovableDevice *>(device)) {
        ctx[node + "media/"] = "removable";
        ctx[node + "media/removable/startConnected/"] = removable->GetStartConnected();
    } else {
        ctx[node + "media/"] = "fixed";
    }
    if (IsIndexed()) {
        ctx[classPath + "ix/"] = device->GetIndex();
    }
    device->Save(ctx, classPath);
}

void DeviceListBase::SaveQOR(RemoteObjectList &specs)
{
    for (Device *device : mDevices) {
        if (!device->IsDirty()) {
            continue;
        }
        if (!CanSave(device, true)) {
            Warning("A %s device cannot be written to the server; skipped\n",
                    device->GetTypeKey().c_str());
            continue;
        }
        device->SaveQOR(specs);
    }
}

void DeviceListBase::CopyDevicesFrom(const DeviceListBase &other, Controller *controller)
{
    Clear();
    mDeviceMgr = other.mDeviceMgr;
    mDeviceType = other.mDeviceType;
    mRemovedNodes = other.mRemovedNodes;
    mMaxDevices = other.mMaxDevices;
    mReserved = other.mReserved;
    mIndexSlots.assign(mMaxDevices, nullptr);
    for (Device *source : other.mDevices) {
        Device *clone = source->Clone(controller);
        if (clone == nullptr) {
            continue;
        }
        mDevices.push_back(clone);
        int index = 0;
        for (int i = 0; i < int(other.mIndexSlots.size()); i++) {
            if (other.mIndexSlots[i] != nullptr && other.mIndexSlots[i]->device == source) {
                index = i;
            }
        }
        if (index < int(mIndexSlots.size()) && mIndexSlots[index] == nullptr) {
            Occupy(clone, index);
        }
    }
}

void DeviceListBase::Occupy(Device *device, int index)
{
    auto *slot = new IndexedDevice{device, sigc::connection()};
    slot->indexWatch = device->indexChanged.connect(
        sigc::bind(sigc::mem_fun(*this, &DeviceListBase::OnDeviceIndexChanged), device));
    mIndexSlots[index] = slot;
}

void DeviceListBase::FreeSlot(int index)
{
    IndexedDevice *slot = mIndexSlots[index];
    if (slot != nullptr) {
        slot->indexWatch.disconnect();
        delete slot;
        mIndexSlots[index] = nullptr;
    }
}

void DeviceListBase::OnDeviceIndexChanged(int oldIndex, Device *device)
{
    int index = device->GetIndex();
    int slots = int(mIndexSlots.size());
    if (oldIndex >= 0 && oldIndex < slots && mIndexSlots[oldIndex] != nullptr &&
        mIndexSlots[oldIndex]->device == device && index >= 0 && index < slots &&
        mIndexSlots[index] == nullptr) {
        mIndexSlots[index] = mIndexSlots[oldIndex];
        mIndexSlots[oldIndex] = nullptr;
    } else {
        Warning("Device %s cannot move from index %d to %d\n", device->GetKey().c_str(), oldIndex,
                index);
    }
    deviceIndexChanged.emit(device, oldIndex);
}

bool DeviceListBase::CanSave(const Device *device, bool remote) const
{
    switch (device->GetType()) {
        case Device::TYPE_USB_DEV:
            return false;
        case Device::TYPE_FLOPPY:
        case Device::TYPE_CDROM:
        case Device::TYPE_IDE_CTLR:
        case Device::TYPE_SCSI_CTLR:
            return true;
        default:
            return !remote;
    }
}

}  // namespace vmdevice
}  // namespace cui
