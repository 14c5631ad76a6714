#include "vmdeviceScsiCtlr.h"

#include "cuiText.h"

namespace cui {
namespace vmdevice {

SCSICtlr::SCSICtlr(DeviceMgr *deviceMgr) : Controller(deviceMgr) {}

SCSICtlr::SCSICtlr(const SCSICtlr &other) : sigc::trackable(), Controller(other) {}

SCSICtlr::~SCSICtlr() = default;

void SCSICtlr::ResetDefaultName()
{
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.SCSICtlr.name)SCSI Controller %d").c_str(),
               GetIndex() + 1));
}

void SCSICtlr::Load(dudo::Ctx, const utf::string &) {}

void SCSICtlr::Save(dudo::Ctx, const utf::string &) {}

void SCSICtlr::LoadQOR(const RemoteObject &) {}

void SCSICtlr::SaveQOR(RemoteObjectList &) {}

Device::Type SCSICtlr::GetType() const
{
    return TYPE_SCSI_CTLR;
}

utf::string SCSICtlr::GetSummary()
{
    return utf::string();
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
}  // namespace vmdevice
}  // namespace cui
