#include "vmdeviceCdrom.h"

#include "cuiText.h"
#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

CDROM::CDROM(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller)
{
}

CDROM::CDROM(const CDROM &other, Controller *controller)
    : sigc::trackable(), Device(other), ControlledDevice(other, controller)
{
}

CDROM::~CDROM() = default;

void CDROM::ResetDefaultName()
{
    // None yet: it needs the ordinal among the devices of its type and the bus name.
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

Device *CDROM::Clone(Controller *controller) const
{
    return new CDROM(*this, controller);
}

utf::string CDROM::GetTypeKey() const
{
    return "cdrom";
}
}  // namespace vmdevice
}  // namespace cui
