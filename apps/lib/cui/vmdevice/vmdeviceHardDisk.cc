#include "vmdeviceHardDisk.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

HardDisk::HardDisk(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

HardDisk::HardDisk(const HardDisk &other) : sigc::trackable(), Device(other) {}

HardDisk::~HardDisk() = default;

void HardDisk::ResetDefaultName()
{
    // Named from the controller and the ordinal among its kind once attached.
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

Device *HardDisk::Clone(Controller *) const
{
    return new HardDisk(*this);
}

utf::string HardDisk::GetTypeKey() const
{
    return "disk";
}
}  // namespace vmdevice
}  // namespace cui
