#include "vmdeviceSound.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Audio::Audio(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Audio::Audio(const Audio &other) : sigc::trackable(), Device(other) {}

Audio::~Audio() = default;

void Audio::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.sound.name)Sound Card"));
}

void Audio::Load(dudo::Ctx, const utf::string &) {}

void Audio::Save(dudo::Ctx, const utf::string &) {}

void Audio::LoadQOR(const RemoteObject &) {}

void Audio::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type Audio::GetType() const
{
    return TYPE_AUDIO;
}

utf::string Audio::GetSummary()
{
    return utf::string();
}

bool Audio::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *Audio::Clone(Controller *) const
{
    return new Audio(*this);
}

utf::string Audio::GetTypeKey() const
{
    return "audio";
}
}  // namespace vmdevice
}  // namespace cui
