#include "vmdeviceVmci.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

VMCI::VMCI(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

VMCI::VMCI(const VMCI &other) : sigc::trackable(), Device(other), mUnrestricted(other.mUnrestricted)
{
}

VMCI::~VMCI() = default;

void VMCI::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.VMCI.name)VMCI",
                           "@&!*@*@(msg.cui.vmdevice.VMCI.nameNumbered)VMCI %d");
}

void VMCI::SetUnrestricted(bool unrestricted)
{
    if (mUnrestricted != unrestricted) {
        mUnrestricted = unrestricted;
        changed.emit();
    }
}

void VMCI::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    SetUnrestricted(ctx[classPath + "unrestricted/"]);
}

void VMCI::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "unrestricted/"] = mUnrestricted;
}

void VMCI::LoadQOR(const RemoteObject &)
{
    NOT_IMPLEMENTED();
}

void VMCI::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type VMCI::GetType() const
{
    return TYPE_VMCI;
}

utf::string VMCI::GetSummary()
{
    return GetLocalString(mUnrestricted
                              ? "@&!*@*@(msg.cui.vmDevice.VMCI.summaryUnrestricted)Unrestricted"
                              : "@&!*@*@(msg.cui.vmDevice.VMCI.summaryRestricted)Restricted");
}

bool VMCI::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *VMCI::Clone(Controller *) const
{
    return new VMCI(*this);
}

utf::string VMCI::GetTypeKey() const
{
    return "vmci";
}
}  // namespace vmdevice
}  // namespace cui
