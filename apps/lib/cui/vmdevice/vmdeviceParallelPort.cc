#include "vmdeviceParallelPort.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Parallel::Parallel(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Parallel::Parallel(const Parallel &other) : sigc::trackable(), Device(other) {}

Parallel::~Parallel() = default;

void Parallel::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Parallel.name)Parallel Port",
                           "@&!*@*@(msg.cui.vmdevice.Parallel.nameNumbered)Parallel Port %d");
}

void Parallel::Load(dudo::Ctx, const utf::string &) {}

void Parallel::Save(dudo::Ctx, const utf::string &) {}

void Parallel::LoadQOR(const RemoteObject &) {}

void Parallel::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type Parallel::GetType() const
{
    return TYPE_PARALLEL;
}

utf::string Parallel::GetSummary()
{
    return utf::string();
}

Device *Parallel::Clone(Controller *) const
{
    return new Parallel(*this);
}

utf::string Parallel::GetTypeKey() const
{
    return "parallel";
}
}  // namespace vmdevice
}  // namespace cui
