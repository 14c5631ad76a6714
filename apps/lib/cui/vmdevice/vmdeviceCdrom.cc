#include "vmdeviceCdrom.h"

#include "cuiText.h"

namespace cui {
namespace vmdevice {

CDROM::CDROM(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

CDROM::CDROM(const CDROM &other) : sigc::trackable(), Device(other) {}

CDROM::~CDROM() = default;

void CDROM::ResetDefaultName()
{
    // Named from the controller and the ordinal among its kind once attached.
}

void CDROM::Load(dudo::Ctx, const utf::string &) {}

void CDROM::Save(dudo::Ctx, const utf::string &) {}

void CDROM::LoadQOR(const RemoteObject &) {}

void CDROM::SaveQOR(RemoteObjectList &) {}

Device::Type CDROM::GetType() const
{
    return TYPE_CDROM;
}

utf::string CDROM::GetSummary()
{
    return utf::string();
}

Device *CDROM::Clone(Controller *) const
{
    return new CDROM(*this);
}

utf::string CDROM::GetTypeKey() const
{
    return "cdrom";
}
}  // namespace vmdevice
}  // namespace cui
