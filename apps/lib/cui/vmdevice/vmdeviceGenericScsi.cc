#include "vmdeviceGenericScsi.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

GenericSCSI::GenericSCSI(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

GenericSCSI::GenericSCSI(const GenericSCSI &other) : sigc::trackable(), Device(other) {}

GenericSCSI::~GenericSCSI() = default;

void GenericSCSI::ResetDefaultName()
{
    // Named from the controller and the ordinal among its kind once attached.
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

Device *GenericSCSI::Clone(Controller *) const
{
    return new GenericSCSI(*this);
}

utf::string GenericSCSI::GetTypeKey() const
{
    return "passthru";
}
}  // namespace vmdevice
}  // namespace cui
