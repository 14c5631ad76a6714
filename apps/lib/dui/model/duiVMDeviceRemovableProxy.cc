#include "duiVMDeviceRemovableProxy.h"

#include "cuiDeviceMgr.h"
#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "log.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"
#include "vmdeviceUsb.h"

namespace {

const int kPoweredOn = 1;
const int kPoweredOff = 2;

const std::vector<std::string> &USBKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceUSBControllerProxyKeys::list.begin(),
                                               dui::DUIVMDeviceUSBControllerProxyKeys::list.end());
    return keys;
}

}  // namespace

NSString *DUIVMDeviceText(const utf::string &text)
{
    NSString *s = DUINSStringFromUtf(text);
    return s != nullptr ? s : NSString::stringWithUTF8String("");
}

cui::vmdevice::Device *DUIVMDeviceAddToList(cui::VMEditable *editable, int cuiType)
{
    cui::DeviceMgr *mgr = editable != nullptr ? editable->GetDeviceMgr() : nullptr;
    cui::vmdevice::DeviceListBase *list =
        mgr != nullptr ? mgr->GetDeviceList(cuiType).Get() : nullptr;
    if (list == nullptr || !list->CanAddDevice()) {
        Warning("DUIVMDevice: no room for a device of type %d\n", cuiType);
        return nullptr;
    }
    try {
        return list->AddDevice();
    } catch (const cui::Error &error) {
        Warning("DUIVMDevice: a device of type %d could not be added: %s\n", cuiType, error.what());
        return nullptr;
    }
}

// DUIVMDeviceRemovableProxy

const NSClassInfo &DUIVMDeviceRemovableProxy::Class()
{
    using P = DUIVMDeviceRemovableProxy;
    static const NSClassInfo info(
        "DUIVMDeviceRemovableProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceBoolSetter<P>("setConnected:", &P::setConnected),
         DUIVMDeviceBoolSetter<P>("setStartConnected:", &P::setStartConnected),
         DUIVMDeviceBoolSetter<P>("setAlwaysConnected:", &P::setAlwaysConnected)});
    return info;
}

cui::vmdevice::RemovableDevice *DUIVMDeviceRemovableProxy::deviceRemovable()
{
    return dynamic_cast<cui::vmdevice::RemovableDevice *>(device());
}

bool DUIVMDeviceRemovableProxy::addDevice(int cuiType, int duiType, const char *keyFormat)
{
    cui::vmdevice::Device *dev = DUIVMDeviceAddToList(editableWithoutNotifying(), cuiType);
    if (dev == nullptr) {
        return false;
    }
    newDev = dev;
    devType = duiType;
    dev->ResetDefaultName();
    char key[64];
    snprintf(key, sizeof key, keyFormat, dev->GetIndex());
    setKeyAndName(key, dev->GetName());
    dev->SetKey(key);
    dev->SetDirty(true);
    return true;
}

void DUIVMDeviceRemovableProxy::setConnected(bool on)
{
    startAutocommit();
    if (cui::vmdevice::RemovableDevice *dev = deviceRemovable()) {
        dev->SetConnected(on);
    }
    endAutocommit();
}

void DUIVMDeviceRemovableProxy::setStartConnected(bool on)
{
    startAutocommit();
    if (cui::vmdevice::RemovableDevice *dev = deviceRemovable()) {
        dev->SetStartConnected(on);
    }
    endAutocommit();
}

void DUIVMDeviceRemovableProxy::setAlwaysConnected(bool on)
{
    startAutocommit();
    setStartConnected(on);
    if (recordedPowerState() == kPoweredOn) {
        setConnected(on);
    }
    endAutocommit();
}

NSString *DUIVMDeviceRemovableProxy::connectString()
{
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return DUIVMDeviceText(dev != nullptr ? dev->GetConnectText() : utf::string());
}

NSString *DUIVMDeviceRemovableProxy::disconnectString()
{
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return DUIVMDeviceText(dev != nullptr ? dev->GetDisconnectText() : utf::string());
}

NSString *DUIVMDeviceRemovableProxy::connectedString()
{
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return DUIVMDeviceText(dev != nullptr ? dev->GetConnectedText() : utf::string());
}

NSString *DUIVMDeviceRemovableProxy::disconnectedString()
{
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return DUIVMDeviceText(dev != nullptr ? dev->GetDisconnectedText() : utf::string());
}

bool DUIVMDeviceRemovableProxy::isConnected()
{
    if (!isEditableLoaded()) {
        return connectionStatus;
    }
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return dev != nullptr ? dev->IsConnected() : connectionStatus;
}

bool DUIVMDeviceRemovableProxy::startConnected()
{
    cui::vmdevice::RemovableDevice *dev = deviceRemovable();
    return dev != nullptr && dev->GetStartConnected();
}

bool DUIVMDeviceRemovableProxy::isEditableProperty(const std::string &key)
{
    if (key == "connected") {
        return isDisconnectable() && editable() != nullptr && recordedPowerState() == kPoweredOn;
    }
    if (key == "alwaysConnected") {
        int state = editable() != nullptr ? recordedPowerState() : 0;
        return isDisconnectable() && (state == kPoweredOn || state == kPoweredOff);
    }
    if (key == "startConnected") {
        return isDisconnectable();
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

// DUIVMDeviceSCSIProxy

const NSClassInfo &DUIVMDeviceSCSIProxy::Class()
{
    static const NSClassInfo info("DUIVMDeviceSCSIProxy", &DUIVMDeviceRemovableProxy::Class());
    return info;
}

NSString *DUIVMDeviceSCSIProxy::imageName()
{
    return NSString::stringWithUTF8String("scsi");
}

// DUIVMDeviceUSBControllerProxy

const NSClassInfo &DUIVMDeviceUSBControllerProxy::Class()
{
    using P = DUIVMDeviceUSBControllerProxy;
    namespace Keys = dui::DUIVMDeviceUSBControllerProxyKeys;
    static const NSClassInfo info(
        "DUIVMDeviceUSBControllerProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceBoolGetter<P>(Keys::UHCIEnabled, &P::isUHCIEnabled),
         DUIVMDeviceBoolSetter<P>("setUHCIEnabled:", &P::setUHCIEnabled),
         DUIVMDeviceBoolGetter<P>(Keys::EHCIEnabled, &P::isEHCIEnabled),
         DUIVMDeviceBoolSetter<P>("setEHCIEnabled:", &P::setEHCIEnabled),
         DUIVMDeviceBoolGetter<P>(Keys::autoconnectDevices, &P::autoconnectDevices),
         DUIVMDeviceBoolSetter<P>("setAutoconnectDevices:", &P::setAutoconnectDevices)});
    return info;
}

DUIVMDeviceUSBControllerProxy *DUIVMDeviceUSBControllerProxy::addedUSBControllerWithEditableFactory(
    DUIVM *factory)
{
    auto item = NSAdopt(new DUIVMDeviceUSBControllerProxy);
    item->setEditableFactory(factory);
    if (!item->initAdded()) {
        return nullptr;
    }
    return static_cast<DUIVMDeviceUSBControllerProxy *>(item.leak()->autorelease());
}

bool DUIVMDeviceUSBControllerProxy::initAdded()
{
    startAutocommit();
    cui::vmdevice::Device *dev =
        DUIVMDeviceAddToList(editableWithoutNotifying(), cui::vmdevice::Device::TYPE_USB_CTLR);
    if (dev == nullptr) {
        setDisableAutocommit(false);
        return false;
    }
    newDev = dev;
    devType = DUIVMDeviceTypeUSBController;
    dev->ResetDefaultName();
    setKeyAndName("usb", dev->GetName());
    dev->SetKey("usb");
    dev->SetDirty(true);
    connectionStatus = false;
    endAutocommit();
    return true;
}

cui::vmdevice::USBCtlr *DUIVMDeviceUSBControllerProxy::deviceUSBController()
{
    return dynamic_cast<cui::vmdevice::USBCtlr *>(device());
}

bool DUIVMDeviceUSBControllerProxy::isUHCIEnabled()
{
    cui::vmdevice::USBCtlr *ctlr = deviceUSBController();
    return ctlr != nullptr && ctlr->IsUHCIEnabled();
}

void DUIVMDeviceUSBControllerProxy::setUHCIEnabled(bool on)
{
    startAutocommit();
    if (cui::vmdevice::USBCtlr *ctlr = deviceUSBController()) {
        ctlr->SetUHCIEnabled(on);
    }
    endAutocommit();
}

bool DUIVMDeviceUSBControllerProxy::isEHCIEnabled()
{
    cui::vmdevice::USBCtlr *ctlr = deviceUSBController();
    return ctlr != nullptr && ctlr->IsEHCIEnabled();
}

void DUIVMDeviceUSBControllerProxy::setEHCIEnabled(bool on)
{
    startAutocommit();
    if (cui::vmdevice::USBCtlr *ctlr = deviceUSBController()) {
        ctlr->SetEHCIEnabled(on);
    }
    endAutocommit();
}

bool DUIVMDeviceUSBControllerProxy::autoconnectDevices()
{
    cui::vmdevice::USBCtlr *ctlr = deviceUSBController();
    return ctlr != nullptr && ctlr->GetAutoconnectDevices();
}

void DUIVMDeviceUSBControllerProxy::setAutoconnectDevices(bool on)
{
    startAutocommit();
    if (cui::vmdevice::USBCtlr *ctlr = deviceUSBController()) {
        ctlr->SetAutoconnectDevices(on);
    }
    endAutocommit();
}

NSString *DUIVMDeviceUSBControllerProxy::objectType()
{
    return NSString::stringWithUTF8String("usbDevice");
}

NSString *DUIVMDeviceUSBControllerProxy::name()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.devices.usbControllerName)USB Controller");
}

NSString *DUIVMDeviceUSBControllerProxy::imageName()
{
    return NSString::stringWithUTF8String("usbController");
}

NSArray *DUIVMDeviceUSBControllerProxy::warningReasons()
{
    NSMutableArray *reasons = NSMutableArray::array();
    NSArray *inherited = DUIVMDeviceProxy::warningReasons();
    for (CFIndex i = 0; inherited != nullptr && i < inherited->count(); i++) {
        reasons->addObject(inherited->objectAtIndex(i));
    }
    reasons->addObject(
        buildWarningForOutOfDateHardware(vmHardwareVersion() < 6, vmPowerState() == kPoweredOff));
    return reasons->count() > 0 ? reasons : nullptr;
}

bool DUIVMDeviceUSBControllerProxy::isEditableProperty(const std::string &key)
{
    int version = vmHardwareVersion();
    if (version > 4) {
        bool off = editable() != nullptr && recordedPowerState() == kPoweredOff;
        if (key == "UHCIEnabled" || key == "autoconnectDevices") {
            return off;
        }
        if (key == "EHCIEnabled") {
            return off && version != 5;
        }
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

bool DUIVMDeviceUSBControllerProxy::automaticallyNotifiesObserversForKey(
    const std::string &key) const
{
    for (const std::string &k : USBKeys()) {
        if (k == key) {
            return false;
        }
    }
    return DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(key);
}

void DUIVMDeviceUSBControllerProxy::editableDidOpen(cui::VMEditable *editable)
{
    connectKeys(USBKeys());
    DUIVMDeviceProxy::editableDidOpen(editable);
}

void DUIVMDeviceUSBControllerProxy::editableDidClose()
{
    announce(USBKeys());
    DUIVMDeviceProxy::editableDidClose();
}
