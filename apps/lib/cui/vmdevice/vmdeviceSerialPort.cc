#include "vmdeviceSerialPort.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Serial::Serial(DeviceMgr *deviceMgr)
    : Device(deviceMgr), RemovableDevice(deviceMgr), FileBackend(false)
{
    SetDefaultHostDevice();
}

Serial::Serial(const Serial &other)
    : sigc::trackable(),
      Device(other),
      RemovableDevice(other),
      PhysicalBackend(other),
      FileBackend(other),
      PipeBackend(other),
      ThinPrintBackend(other),
      mYieldOnPoll(other.mYieldOnPoll)
{
}

Serial::~Serial() = default;

void Serial::SetYieldOnPoll(bool yieldOnPoll)
{
    if (mYieldOnPoll != yieldOnPoll) {
        mYieldOnPoll = yieldOnPoll;
        changed.emit();
    }
}

void Serial::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Serial.name)Serial Port",
                           "@&!*@*@(msg.cui.vmdevice.Serial.nameNumbered)Serial Port %d");
}

void Serial::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    PhysicalBackend::Load(ctx, classPath);
    FileBackend::Load(ctx, classPath);
    PipeBackend::Load(ctx, classPath);
    ThinPrintBackend::Load(ctx, classPath);
    mYieldOnPoll = ctx[classPath + "yieldCpuOnPoll/"];
}

void Serial::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Save(ctx, classPath);
    PhysicalBackend::Save(ctx, classPath);
    FileBackend::Save(ctx, classPath);
    PipeBackend::Save(ctx, classPath);
    ThinPrintBackend::Save(ctx, classPath);
    ctx[classPath + "yieldCpuOnPoll/"] = mYieldOnPoll;
}

void Serial::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    if (GetRemoteBacking(device, "serial port")) {
        PhysicalBackend::LoadQOR(device);
        FileBackend::LoadQOR(device);
        PipeBackend::LoadQOR(device);
        ThinPrintBackend::LoadQOR(device);
    } else {
        UseBackingKind(utf::string());
        SetDeviceName(utf::string());
    }
    mYieldOnPoll = gmorel::GetBoolProperty(device ? device->gobj() : nullptr, "yieldOnPoll");
}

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
    if (UsesPhysicalBackend()) {
        return GetAutoDetect() ? GetLocalString(kAutoDetectText)
                               : Format(GetLocalString("@&!*@*@(msg.cui.vmDevice.serial."
                                                       "summaryPort)Using port %s")
                                            .c_str(),
                                        GetDeviceName().c_str());
    }
    if (UsesFileBackend()) {
        return Format(
            GetLocalString("@&!*@*@(msg.cui.vmDevice.serial.summaryFile)Using file %s").c_str(),
            GetFileName().c_str());
    }
    if (UsesPipeBackend()) {
        return Format(GetLocalString(IsOnWindowsHost()
                                         ? "@&!*@*@(msg.cui.vmDevice.serial.summaryPipe)Using "
                                           "named pipe %s"
                                         : "@&!*@*@(msg.cui.vmDevice.serial.summarySocket)Using "
                                           "socket %s")
                          .c_str(),
                      GetPipeName().c_str());
    }
    if (UsesThinPrintBackend()) {
        return GetLocalString("@&!*@*@(msg.cui.vmDevice.serial.summaryVirtualPrinter)Present");
    }
    return GetLocalString(
        "@&!*@*@(msg.cui.vmDevice.serial.unsupported)UI-unsupported serial backend");
}

bool Serial::IsOnWindowsHost() const
{
    Host *host = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetHost() : nullptr;
    return host != nullptr && host->GetHostInfo()->GetOSType() == HostInfo::OS_WINDOWS;
}

Device *Serial::Clone(Controller *) const
{
    return new Serial(*this);
}

utf::string Serial::GetConnectText()
{
    return NumberedMenuText("@&!*@*@(button.cui.vmmenu.device.Serial.connect)Connect Serial Port",
                            "@&!*@*@(button.cui.vmmenu.device.Serial.Plural.connect)Connect Serial "
                            "Port %d",
                            GetNumber());
}

utf::string Serial::GetDisconnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Serial.disconnect)Disconnect Serial Port",
        "@&!*@*@(button.cui.vmmenu.device.Serial.Plural.disconnect)Disconnect Serial Port %d",
        GetNumber());
}

utf::string Serial::GetConnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Serial.connected)Serial Port: Connected",
        "@&!*@*@(button.cui.vmmenu.device.Serial.Plural.connected)Serial Port %d: Connected",
        GetNumber());
}

utf::string Serial::GetDisconnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Serial.disconnected)Serial Port: Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.Serial.Plural.disconnected)Serial Port %d: "
        "Disconnected",
        GetNumber());
}

utf::string Serial::GetChooseImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.Serial.chooseImage)Choose Serial Port Output File...");
}

utf::string Serial::GetCurrentImageString() const
{
    return CurrentImageText(
        "@&!*@*@(button.cui.vmmenu.device.Serial.currentImage)Using Serial Port Output File (%s)");
}

utf::string Serial::GetNoImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.Serial.noImage)Not Using Serial Port Output File");
}

utf::string Serial::GetTypeKey() const
{
    return "serial";
}
}  // namespace vmdevice
}  // namespace cui
