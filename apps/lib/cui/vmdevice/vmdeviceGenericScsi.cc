/*
 * Represents a host SCSI device passed through to a unit of a SCSI controller, with the host
 * device's name as its main state. That name starts as the default host device, is replaced by
 * Load or LoadQOR, and is what Save writes and GetSummary shows. GetTypeKey builds the
 * configuration paths in both Load and Save, so the two stay in step. The menu texts come in a
 * plain and a numbered form, chosen by NumberedMenuText from GetNumber.
 */
#include "vmdeviceGenericScsi.h"

#include "cuiText.h"
#include "gmorelProperty.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

// Device is a virtual base, so this constructor must initialize it itself, and each use of the
// controller needs its own null test.
GenericSCSI::GenericSCSI(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller),
      RemovableDevice(controller != nullptr ? controller->GetDeviceMgr() : nullptr)
{
    SetDefaultHostDevice();
}

// The copy keeps the backing of other instead of going back to the default host device; only the
// controller is new.
GenericSCSI::GenericSCSI(const GenericSCSI &other, Controller *controller)
    : sigc::trackable(),
      Device(other),
      ControlledDevice(other, controller),
      RemovableDevice(other),
      PhysicalBackend(other)
{
}

GenericSCSI::~GenericSCSI() = default;

void GenericSCSI::ResetDefaultName()
{
    // Without a controller the name falls back to bus 0; on controller 1, unit 4 gives "Generic
    // SCSI (SCSI 1:4)" in the untranslated text.
    Controller *controller = GetController();
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.genericSCSI.name)Generic SCSI (SCSI %d:%d)")
                   .c_str(),
               controller != nullptr ? controller->GetIndex() : 0, GetIndex()));
}

void GenericSCSI::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Load(ctx, classPath);
    SetDeviceName(ctx[classPath + "subclass/" + GetTypeKey() + "/hostdev/"]);
}

void GenericSCSI::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    RemovableDevice::Save(ctx, classPath);
    // Saving needs a controller, unlike naming, which works without one.
    ctx[classPath + "ctlrIx/"] = GetController()->GetIndex();
    ctx[classPath + "subclass/"] = GetTypeKey();
    ctx[classPath + "subclass/" + GetTypeKey() + "/hostdev/"] = GetDeviceName();
}

void GenericSCSI::LoadQOR(const RemoteObject &device)
{
    RemovableDevice::LoadQOR(device);
    RemoteObject backing = GetRemoteBacking(device, "generic SCSI device");
    // A device without a backing gets an empty name, replacing the default set at construction.
    SetDeviceName(backing ? gmorel::GetStringProperty(backing->gobj(), "deviceName")
                          : utf::string());
}

void GenericSCSI::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type GenericSCSI::GetType() const
{
    return TYPE_SCSI_DEV;
}

utf::string GenericSCSI::GetSummary()
{
    return GetDeviceName();
}

bool GenericSCSI::IsHotPluggable() const
{
    return IsAtLeast7();
}

Device *GenericSCSI::Clone(Controller *controller) const
{
    return new GenericSCSI(*this, controller);
}

utf::string GenericSCSI::GetConnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.connect)Connect Generic SCSI",
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.Plural.connect)Connect Generic SCSI %d",
        GetNumber());
}

utf::string GenericSCSI::GetDisconnectText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.disconnect)Disconnect Generic SCSI",
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.Plural.disconnect)Disconnect Generic SCSI "
        "%d",
        GetNumber());
}

utf::string GenericSCSI::GetConnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.connected)Generic SCSI: Connected",
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.Plural.connected)Generic SCSI %d: Connected",
        GetNumber());
}

utf::string GenericSCSI::GetDisconnectedText()
{
    return NumberedMenuText(
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.disconnected)Generic SCSI: Disconnected",
        "@&!*@*@(button.cui.vmmenu.device.GenericSCSI.Plural.disconnected)Generic SCSI %d: "
        "Disconnected",
        GetNumber());
}

utf::string GenericSCSI::GetTypeKey() const
{
    return "passthru";
}
}  // namespace vmdevice
}  // namespace cui
