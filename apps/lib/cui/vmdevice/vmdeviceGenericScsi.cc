#include "vmdeviceGenericScsi.h"

#include "cuiText.h"
#include "vmdeviceCtlr.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

GenericSCSI::GenericSCSI(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller)
{
}

GenericSCSI::GenericSCSI(const GenericSCSI &other, Controller *controller)
    : sigc::trackable(), Device(other), ControlledDevice(other, controller)
{
}

GenericSCSI::~GenericSCSI() = default;

void GenericSCSI::ResetDefaultName()
{
    Controller *controller = GetController();
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.genericSCSI.name)Generic SCSI (SCSI %d:%d)")
                   .c_str(),
               controller != nullptr ? controller->GetIndex() : 0, GetIndex()));
}

void GenericSCSI::Load(dudo::Ctx, const utf::string &) {}

void GenericSCSI::Save(dudo::Ctx, const utf::string &) {}

void GenericSCSI::LoadQOR(const RemoteObject &) {}

void GenericSCSI::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type GenericSCSI::GetType() const
{
    return TYPE_SCSI_DEV;
}

utf::string GenericSCSI::GetSummary()
{
    return utf::string();
}

bool GenericSCSI::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *GenericSCSI::Clone(Controller *controller) const
{
    return new GenericSCSI(*this, controller);
}

utf::string GenericSCSI::GetTypeKey() const
{
    return "passthru";
}
}  // namespace vmdevice
}  // namespace cui
