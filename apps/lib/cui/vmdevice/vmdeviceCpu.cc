#include "vmdeviceCpu.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

CPU::CPU(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

CPU::CPU(const CPU &other) : sigc::trackable(), Device(other) {}

CPU::~CPU() = default;

void CPU::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.CPU.name)Processors"));
}

void CPU::Load(dudo::Ctx, const utf::string &) {}

void CPU::Save(dudo::Ctx, const utf::string &) {}

void CPU::LoadQOR(const RemoteObject &) {}

void CPU::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type CPU::GetType() const
{
    return TYPE_VCPU;
}

utf::string CPU::GetSummary()
{
    return utf::string();
}

Device *CPU::Clone(Controller *) const
{
    return new CPU(*this);
}

utf::string CPU::GetTypeKey() const
{
    return "vcpu";
}
}  // namespace vmdevice
}  // namespace cui
