#include "vmdeviceSerialPort.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Serial::Serial(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Serial::Serial(const Serial &other) : sigc::trackable(), Device(other) {}

Serial::~Serial() = default;

void Serial::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Serial.name)Serial Port",
                           "@&!*@*@(msg.cui.vmdevice.Serial.nameNumbered)Serial Port %d");
}

void Serial::Load(dudo::Ctx, const utf::string &) {}

void Serial::Save(dudo::Ctx, const utf::string &) {}

void Serial::LoadQOR(const RemoteObject &) {}

void Serial::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type Serial::GetType() const
{
    return TYPE_SERIAL;
}

utf::string Serial::GetSummary()
{
    return utf::string();
}

Device *Serial::Clone(Controller *) const
{
    return new Serial(*this);
}

utf::string Serial::GetTypeKey() const
{
    return "serial";
}
}  // namespace vmdevice
}  // namespace cui
