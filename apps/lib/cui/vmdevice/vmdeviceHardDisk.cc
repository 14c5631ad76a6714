#include "vmdeviceHardDisk.h"

#include "cuiText.h"
#include "vmdeviceCtlr.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

HardDisk::HardDisk(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller)
{
}

HardDisk::HardDisk(const HardDisk &other, Controller *controller)
    : sigc::trackable(), Device(other), ControlledDevice(other, controller)
{
}

HardDisk::~HardDisk() = default;

void HardDisk::ResetDefaultName()
{
    // None yet: it needs the ordinal among the devices of its type and the bus name.
}

void HardDisk::Load(dudo::Ctx, const utf::string &) {}

void HardDisk::Save(dudo::Ctx, const utf::string &) {}

void HardDisk::LoadQOR(const RemoteObject &) {}

void HardDisk::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type HardDisk::GetType() const
{
    return TYPE_DISK;
}

utf::string HardDisk::GetSummary()
{
    return utf::string();
}

Device *HardDisk::Clone(Controller *controller) const
{
    return new HardDisk(*this, controller);
}

utf::string HardDisk::GetTypeKey() const
{
    return "disk";
}
}  // namespace vmdevice
}  // namespace cui
