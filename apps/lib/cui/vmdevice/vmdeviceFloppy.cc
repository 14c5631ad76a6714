#include "vmdeviceFloppy.h"

#include "cuiText.h"

namespace cui {
namespace vmdevice {

Floppy::Floppy(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Floppy::Floppy(const Floppy &other) : sigc::trackable(), Device(other) {}

Floppy::~Floppy() = default;

void Floppy::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Floppy.name)Floppy",
                           "@&!*@*@(msg.cui.vmdevice.Floppy.nameNumbered)Floppy %d");
}

void Floppy::Load(dudo::Ctx, const utf::string &) {}

void Floppy::Save(dudo::Ctx, const utf::string &) {}

void Floppy::LoadQOR(const RemoteObject &) {}

void Floppy::SaveQOR(RemoteObjectList &) {}

Device::Type Floppy::GetType() const
{
    return TYPE_FLOPPY;
}

utf::string Floppy::GetSummary()
{
    return utf::string();
}

Device *Floppy::Clone(Controller *) const
{
    return new Floppy(*this);
}

utf::string Floppy::GetTypeKey() const
{
    return "floppy";
}
}  // namespace vmdevice
}  // namespace cui
