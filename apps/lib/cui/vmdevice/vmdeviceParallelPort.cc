#include "vmdeviceParallelPort.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

Parallel::Parallel(DeviceMgr *deviceMgr)
    : Device(deviceMgr), RemovableDevice(deviceMgr), FileBackend(false)
{
    SetDefaultHostDevice();
}

Parallel::Parallel(const Parallel &other)
    : sigc::trackable(),
      Device(other),
      RemovableDevice(other),
      PhysicalBackend(other),
      FileBackend(other)
{
}

Parallel::~Parallel() = default;

void Parallel::ResetDefaultName()
{
    SetNumberedDefaultName("@&!*@*@(msg.cui.vmdevice.Parallel.name)Parallel Port",
                           "@&!*@*@(msg.cui.vmdevice.Parallel.nameNumbered)Parallel Port %d");
}

void Parallel::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    PhysicalBackend::Load(ctx, classPath);
    FileBackend::Load(ctx, classPath);
}

void Parallel::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Save(ctx, classPath);
    PhysicalBackend::Save(ctx, classPath);
    FileBackend::Save(ctx, classPath);
}

void Parallel::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    if (GetRemoteBacking(device, "parallel port")) {
        PhysicalBackend::LoadQOR(device);
        FileBackend::LoadQOR(device);
    } else {
        UseBackingKind(utf::string());
        SetDeviceName(utf::string());
    }
}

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
    if (UsesPhysicalBackend()) {
        return GetAutoDetect() ? GetLocalString(kAutoDetectText)
                               : Format(GetLocalString("@&!*@*@(msg.cui.vmDevice.parallel."
                                                       "summaryPort)Using port %s")
                                            .c_str(),
                                        GetDeviceName().c_str());
    }
    // Also without a backing, where the file name is usually empty.
    return Format(
        GetLocalString("@&!*@*@(msg.cui.vmDevice.parallel.summaryFile)Using file %s").c_str(),
        GetFileName().c_str());
}

Device *Parallel::Clone(Controller *) const
{
    return new Parallel(*this);
}

utf::string Parallel::GetConnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.connect)Connect Parallel Port",
        "@&!*@*@(button.cui.vmmenu.device.Parallel.Plural.connect)Connect Parallel Port %d",
        GetNumber());
}

utf::string Parallel::GetDisconnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.disconnect)Disconnect Parallel Port",
        "@&!*@*@(button.cui.vmmenu.device.Parallel.Plural.disconnect)Disconnect Parallel Port "
        "%d",
        GetNumber());
}

utf::string Parallel::GetConnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.connected)Parallel Port: Connected",
        "@&!*@*@(button.cui.vmmenu.device.Parallel.Plural.connected)Parallel Port %d: Connected",
        GetNumber());
}

utf::string Parallel::GetDisconnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.disconnected)Parallel Port: Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.Parallel.Plural.disconnected)Parallel Port %d: "
        "Disconnected",
        GetNumber());
}

utf::string Parallel::GetChooseImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.chooseImage)Choose Parallel "
        "Port Output File...");
}

utf::string Parallel::GetCurrentImageString() const
{
    return CurrentImageText(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.currentImage)Using "
        "Parallel Port Output File (%s)");
}

utf::string Parallel::GetNoImageString() const
{
    return GetLocalString(
        "@&!*@*@(button.cui.vmmenu.device.Parallel.noImage)Not Using Parallel Port Output File");
}

utf::string Parallel::GetTypeKey() const
{
    return "parallel";
}
}  // namespace vmdevice
}  // namespace cui
