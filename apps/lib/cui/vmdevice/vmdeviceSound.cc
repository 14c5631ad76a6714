#include "vmdeviceSound.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceChange.h"

namespace cui {
namespace vmdevice {

namespace {

// Indexed by Audio::Emulation.
const char *const kEmulationWords[] = {"sb16", "es1371", "hdaudio"};

}  // namespace

Audio::Audio(DeviceMgr *deviceMgr) : Device(deviceMgr), RemovableDevice(deviceMgr)
{
    InitHostDevice();
}

Audio::Audio(const Audio &other)
    : sigc::trackable(),
      Device(other),
      RemovableDevice(other),
      PhysicalBackend(other),
      mEmulation(other.mEmulation)
{
}

Audio::~Audio() = default;

void Audio::SetEmulation(int emulation)
{
    StoreAndNotify(*this, mEmulation, emulation);
}

void Audio::InitHostDevice()
{
    DeviceMgr *mgr = GetDeviceMgr();
    Host *host = mgr != nullptr ? mgr->GetHost() : nullptr;
    bool windowsHost = host != nullptr && host->GetHostInfo()->GetOSType() == HostInfo::OS_WINDOWS;
    if (mgr != nullptr && mgr->GetHardwareVersion().GetVersion() <= 5 && !windowsHost) {
        SetAutoDetect(false);
        SetDeviceName("/dev/dsp");
        return;
    }
    SetAutoDetect(true);
}

void Audio::ResetDefaultName()
{
    SetDefaultName(GetLocalString("@&!*@*@(msg.cui.vmdevice.sound.name)Sound Card"));
}

void Audio::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    utf::string word = ctx[classPath + "emulation/"];
    int emulation = -1;
    for (int i = 0; i < int(G_N_ELEMENTS(kEmulationWords)); i++) {
        emulation = word == kEmulationWords[i] ? i : emulation;
    }
    if (emulation < 0) {
        Log("Unrecognized audio device \"%s\". Using \"es1371\".\n", word.c_str());
        emulation = ES1371;
    }
    SetEmulation(emulation);
    // Below the word as stored, also when it was not recognised.
    utf::string chip = classPath + "emulation/" + word + "/";
    SetAutoDetect(ctx[chip + "autodetect/"]);
    SetDeviceName(ctx[chip + "hostdev/"]);
}

void Audio::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    if (mEmulation < 0 || mEmulation >= int(G_N_ELEMENTS(kEmulationWords))) {
        NOT_IMPLEMENTED();
    }
    RemovableDevice::Save(ctx, classPath);
    utf::string word = kEmulationWords[mEmulation];
    ctx[classPath + "emulation/"] = word;
    utf::string chip = classPath + "emulation/" + word + "/";
    ctx[chip + "autodetect/"] = GetAutoDetect();
    if (!GetAutoDetect()) {
        ctx[chip + "hostdev/"] = GetDeviceName();
    }
}

void Audio::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    GObject *object = device ? device->gobj() : nullptr;
    GType type = object != nullptr ? G_OBJECT_TYPE(object) : G_TYPE_INVALID;
    if (type == tessel_qor_vm_device_virtual_sound_blaster16_get_type()) {
        SetEmulation(SB16);
    } else {
        if (type != tessel_qor_vm_device_virtual_ensoniq1371_get_type()) {
            Log("Unrecognized remote sound card of type %s. Using \"es1371\".\n",
                gmorel::TypeName(object));
        }
        SetEmulation(ES1371);
    }
    RemoteObject backing = gmorel::GetObjectProperty(object, "backing");
    if (!backing) {
        Log("A remote sound card has no backing; it has no host device\n");
    }
    SetDeviceName(backing ? gmorel::GetStringProperty(backing->gobj(), "deviceName")
                          : utf::string());
    SetAutoDetect(false);
}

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
    if (GetAutoDetect()) {
        return GetLocalString(kAutoDetectText);
    }
    return Format(
        GetLocalString("@&!*@*@(msg.cui.vmDevice.audio.summaryPhysical)Using device %s").c_str(),
        GetDeviceName().c_str());
}

bool Audio::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *Audio::Clone(Controller *) const
{
    return new Audio(*this);
}

utf::string Audio::GetConnectText()
{
    return Format(
        GetLocalString("@&!*@*@(button.cui.vmmenu.device.Audio.connect)Connect Sound Card").c_str(),
        1);
}

utf::string Audio::GetDisconnectText()
{
    return Format(GetLocalString("@&!*@*@(button.cui.vmmenu.device.Audio.disconnect)Disconnect "
                                 "Sound Card")
                      .c_str(),
                  1);
}

utf::string Audio::GetConnectedText()
{
    return Format(GetLocalString("@&!*@*@(button.cui.vmmenu.device.Audio.connected)Sound Card: "
                                 "Connected")
                      .c_str(),
                  1);
}

utf::string Audio::GetDisconnectedText()
{
    return Format(GetLocalString("@&!*@*@(button.cui.vmmenu.device.Audio.disconnected)Sound "
                                 "Card: Disconnected")
                      .c_str(),
                  1);
}

utf::string Audio::GetTypeKey() const
{
    return "audio";
}
}  // namespace vmdevice
}  // namespace cui
