#include "vmdeviceCtlr.h"

#include "cuiCnx.h"
#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "dudoError.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceGenericScsi.h"
#include "vmdeviceHardDisk.h"

namespace cui {
namespace vmdevice {

namespace {

int PerControllerLimit(DeviceMgr *deviceMgr, int listType)
{
    Host *host = deviceMgr != nullptr ? deviceMgr->GetHost() : nullptr;
    if (host == nullptr) {
        return 0;
    }
    int limit = host->GetHostInfo()->GetMaxDevicesPerController(listType);
    return limit > 0 ? limit : 0;
}

// Whether the manager's host is reached through the library's local connection.
bool IsLocalHost(DeviceMgr *deviceMgr)
{
    Host *host = deviceMgr != nullptr ? deviceMgr->GetHost() : nullptr;
    return host != nullptr && host->GetCnx() == GetLocalCnx();
}

}  // namespace

Controller::Controller(DeviceMgr *deviceMgr, int busType, int listType,
                       const utf::string &nodePrefix)
    : Device(deviceMgr),
      DeviceListBase(deviceMgr, listType, 1),
      mBusType(busType),
      mNodePrefix(nodePrefix)
{
    SetMaxDevices(unsigned(PerControllerLimit(deviceMgr, listType)));
    deviceRemoved.connect(sigc::mem_fun(*this, &Controller::OnDeviceRemoved));
}

Controller::Controller(const Controller &other)
    : sigc::trackable(),
      Device(other),
      DeviceListBase(other, this),
      mBusType(other.mBusType),
      mNodePrefix(other.mNodePrefix)
{
    deviceRemoved.connect(sigc::mem_fun(*this, &Controller::OnDeviceRemoved));
    WatchAll();
}

Controller::~Controller()
{
    for (auto &watch : mWatches) {
        watch.second.disconnect();
    }
    // The attached devices go before the Device part they point to.
    Clear();
}

utf::string Controller::GetBusClass() const
{
    switch (mBusType) {
        case BUS_SCSI:
            return "scsiDev";
        case BUS_IDE:
            return "ideDev";
        default:
            NOT_IMPLEMENTED();
    }
}

utf::string Controller::GetTypeKey(const Device *) const
{
    return GetBusClass();
}

void Controller::Load(dudo::Ctx, const utf::string &)
{
    DeviceListBase::Load();
    WatchAll();
}

void Controller::LoadQOR(const RemoteObject &device)
{
    DeviceListBase::Load();
    mBusNumber = gmorel::GetIntProperty(device ? device->gobj() : nullptr, "busNumber");
    WatchAll();
}

void Controller::Save(dudo::Ctx ctx, const utf::string &)
{
    DeviceListBase::Save(ctx);
}

void Controller::SaveQOR(RemoteObjectList &specs)
{
    DeviceListBase::SaveQOR(specs);
}

Device *Controller::NewDevice(const DeviceSource *source)
{
    if (source == nullptr) {
        return nullptr;
    }
    // Without a host, a source without a remote object is a DUDO node.
    bool fromNode = GetDeviceMgr() != nullptr && GetDeviceMgr()->GetHost() == nullptr
                        ? !source->remote
                        : IsLocalHost(GetDeviceMgr());
    return fromNode ? NewDeviceFromNode(*source) : NewDeviceFromObject(source->remote);
}

Device *Controller::NewDeviceFromNode(const DeviceSource &source)
{
    try {
        dudo::Ctx ctx = source.ctx;
        utf::string word = ctx[source.nodePath + "class/"];
        utf::string base = source.nodePath + "class/" + word + "/";
        utf::string subclass = ctx[base + "subclass/"];
        if (ctx[base + "ctlrIx/"] != GetIndex()) {
            return nullptr;
        }
        if (subclass == "cdrom") {
            return new CDROM(this);
        }
        if (subclass == "disk") {
            return new HardDisk(this);
        }
        if (subclass == "passthru") {
            return new GenericSCSI(this);
        }
        Warning("Unrecognized controlled device \"%s\".\n", subclass.c_str());
    } catch (const dudo::Error &e) {
        Warning("cui::vmdevice::Controller::NewDevice failed: %s\n", e.what());
    }
    return nullptr;
}

Device *Controller::NewDeviceFromObject(const RemoteObject &object)
{
    GObject *o = object ? object->gobj() : nullptr;
    if (Format("%d", gmorel::GetIntProperty(o, "key")) == GetKey()) {
        return nullptr;
    }
    int controllerKey = gmorel::GetIntProperty(o, "controllerKey");
    if (controllerKey == 0 || Format("%d", controllerKey) != GetKey()) {
        return nullptr;
    }
    if (gmorel::IsA(o, tessel_qor_vm_device_virtual_cdrom_get_type())) {
        return new CDROM(this);
    }
    if (gmorel::IsA(o, tessel_qor_vm_device_virtual_disk_get_type())) {
        return new HardDisk(this);
    }
    if (!gmorel::IsA(o, tessel_qor_vm_device_virtual_scsipassthrough_get_type())) {
        Warning("Unrecognized controller type \"%s\". Using \"GenericSCSI\".\n",
                gmorel::TypeName(o));
    }
    return new GenericSCSI(this);
}

void Controller::AddDevice(ControlledDevice *device)
{
    device->SetController(this);
    InsertDevice(device);
    device->SetKey(Format("%s%d:%d", mNodePrefix.c_str(), GetIndex(), device->GetIndex()));
    device->ResetDefaultName();
    Watch(device);
}

void Controller::Watch(Device *device)
{
    sigc::connection &entry = mWatches[device];
    entry.disconnect();
    entry = device->changed.connect(sigc::bind(sigc::mem_fun(*this, &Device::SetDirty), true));
}

void Controller::WatchAll()
{
    for (Device *device : GetDevices()) {
        Watch(device);
    }
}

// The plain controller too: a device that left could otherwise still mark it modified.
void Controller::OnDeviceRemoved(Device *device)
{
    auto watch = mWatches.find(device);
    if (watch != mWatches.end()) {
        watch->second.disconnect();
        mWatches.erase(watch);
    }
}

}  // namespace vmdevice
}  // namespace cui
