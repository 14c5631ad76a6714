#include "vmdeviceNic.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

NIC::NIC(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

NIC::NIC(const NIC &other) : sigc::trackable(), Device(other) {}

NIC::~NIC() = default;

void NIC::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.NIC.name)Network Adapter",
                           "@&!*@*@(msg.cui.vmdevice.NIC.nameNumbered)Network Adapter %d");
}

void NIC::Load(dudo::Ctx, const utf::string &) {}

void NIC::Save(dudo::Ctx, const utf::string &) {}

void NIC::LoadQOR(const RemoteObject &) {}

void NIC::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type NIC::GetType() const
{
    return TYPE_NIC;
}

utf::string NIC::GetSummary()
{
    return utf::string();
}

bool NIC::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *NIC::Clone(Controller *) const
{
    return new NIC(*this);
}

utf::string NIC::GetTypeKey() const
{
    return "nic";
}
}  // namespace vmdevice
}  // namespace cui
