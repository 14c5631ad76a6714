#include "vmdeviceSvga.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

SVGA::SVGA(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

SVGA::SVGA(const SVGA &other) : sigc::trackable(), Device(other) {}

SVGA::~SVGA() = default;

void SVGA::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.SVGA.name)Display"));
}

void SVGA::Load(dudo::Ctx, const utf::string &) {}

void SVGA::Save(dudo::Ctx, const utf::string &) {}

void SVGA::LoadQOR(const RemoteObject &) {}

void SVGA::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type SVGA::GetType() const
{
    return TYPE_SVGA;
}

utf::string SVGA::GetSummary()
{
    return utf::string();
}

Device *SVGA::Clone(Controller *) const
{
    return new SVGA(*this);
}

utf::string SVGA::GetTypeKey() const
{
    return "svga";
}
}  // namespace vmdevice
}  // namespace cui
