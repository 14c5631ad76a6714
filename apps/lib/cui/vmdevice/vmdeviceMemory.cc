#include "vmdeviceMemory.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Memory::Memory(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Memory::Memory(const Memory &other) : sigc::trackable(), Device(other) {}

Memory::~Memory() = default;

void Memory::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.memory.name)Memory"));
}

void Memory::Load(dudo::Ctx, const utf::string &) {}

void Memory::Save(dudo::Ctx, const utf::string &) {}

void Memory::LoadQOR(const RemoteObject &) {}

void Memory::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type Memory::GetType() const
{
    return TYPE_MEMORY;
}

utf::string Memory::GetSummary()
{
    return utf::string();
}

Device *Memory::Clone(Controller *) const
{
    return new Memory(*this);
}

utf::string Memory::GetTypeKey() const
{
    return "memory";
}
}  // namespace vmdevice
}  // namespace cui
