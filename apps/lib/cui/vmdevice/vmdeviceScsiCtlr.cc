#include "vmdeviceScsiCtlr.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

namespace {

const char *const kBusWords[] = {"buslogic", "lsilogic",    "lsisas1068",
                                 "pvscsi",   "ruxbuslogic", "ruxlsilogic"};
const int kBusWordCount = int(sizeof kBusWords / sizeof kBusWords[0]);

int GuestOSDefault(DeviceMgr *deviceMgr)
{
    return deviceMgr != nullptr ? deviceMgr->GetGuestOS().defaultScsiType
                                : int(SCSICtlr::BUS_BUSLOGIC);
}

// The exact type of a remote controller, not its ancestors.
int KindOfObject(GObject *object)
{
    GType type = object != nullptr ? G_OBJECT_TYPE(object) : G_TYPE_INVALID;
    if (type == tessel_qor_vm_device_virtual_lsi_logic_controller_get_type()) {
        return SCSICtlr::BUS_LSILOGIC;
    }
    if (type == tessel_qor_vm_device_virtual_bus_logic_controller_get_type()) {
        return SCSICtlr::BUS_BUSLOGIC;
    }
    if (type == tessel_qor_vm_device_virtual_lsi_logic_sascontroller_get_type()) {
        return SCSICtlr::BUS_LSISAS1068;
    }
    if (type == tessel_qor_vm_device_para_virtual_scsicontroller_get_type()) {
        return SCSICtlr::BUS_PVSCSI;
    }
    Log("Unrecognized SCSI controller type. Using \"buslogic\".\n");
    return SCSICtlr::BUS_BUSLOGIC;
}

}  // namespace

SCSICtlr::SCSICtlr(DeviceMgr *deviceMgr)
    : Controller(deviceMgr, BUS_SCSI, TYPE_SCSI_DEV, "scsi"), mBusKind(GuestOSDefault(deviceMgr))
{
    DeviceListBase::changed.connect(sigc::bind(sigc::mem_fun(*this, &Device::SetDirty), true));
}

SCSICtlr::SCSICtlr(const SCSICtlr &other)
    : sigc::trackable(), Controller(other), mBusKind(other.mBusKind)
{
    DeviceListBase::changed.connect(sigc::bind(sigc::mem_fun(*this, &Device::SetDirty), true));
}

SCSICtlr::~SCSICtlr() = default;

void SCSICtlr::ResetDefaultName()
{
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.SCSICtlr.name)SCSI Controller %d").c_str(),
               GetNumber()));
}

void SCSICtlr::SetBusKind(int busKind)
{
    if (busKind != mBusKind) {
        mBusKind = busKind;
        Device::changed.emit();
    }
}

void SCSICtlr::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    utf::string word = ctx[classPath + "virtualDev/"];
    int kind = 0;
    while (kind < kBusWordCount && word != kBusWords[kind]) {
        kind++;
    }
    if (kind == kBusWordCount) {
        Log("Unrecognized SCSI controller type \"%s\". Using \"buslogic\".\n", word.c_str());
        kind = BUS_BUSLOGIC;
    }
    SetBusKind(kind);
    Controller::Load(ctx, classPath);
}

void SCSICtlr::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    Controller::Save(ctx, classPath);
    if (mBusKind < 0 || mBusKind >= kBusWordCount) {
        NOT_IMPLEMENTED();
    }
    ctx[classPath + "virtualDev/"] = kBusWords[mBusKind];
}

void SCSICtlr::LoadQOR(const RemoteObject &device)
{
    SetBusKind(KindOfObject(device ? device->gobj() : nullptr));
    Controller::LoadQOR(device);
}

Device::Type SCSICtlr::GetType() const
{
    return TYPE_SCSI_CTLR;
}

utf::string SCSICtlr::GetSummary()
{
    return "XXX";
}

bool SCSICtlr::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *SCSICtlr::Clone(Controller *) const
{
    return new SCSICtlr(*this);
}

utf::string SCSICtlr::GetTypeKey() const
{
    return "scsiCtlr";
}

bool SCSICtlr::IsReserved(int index) const
{
    return index == kReservedUnit || DeviceListBase::IsReserved(index);
}

utf::string SCSICtlr::GetReservedName(int index) const
{
    if (index != kReservedUnit) {
        return DeviceListBase::GetReservedName(index);
    }
    return GetLocalString("@&!*@*@(msg.cui.reservedscsiController)Reserved (SCSI Controller)");
}

template <>
Device *DeviceList<SCSICtlr>::NewDevice(const DeviceSource *source)
{
    auto *controller = new SCSICtlr(GetDeviceMgr());
    auto *first = dynamic_cast<SCSICtlr *>(GetDeviceAt(0));
    if (source == nullptr && first != nullptr) {
        controller->SetBusKind(first->GetBusKind());
    }
    return controller;
}

}  // namespace vmdevice
}  // namespace cui
