// Items of devices that connect and disconnect while the VM runs (the connected and
// connect-at-power-on flags, the combined "alwaysConnected" switch, the command texts and when
// each may be edited), the generic SCSI device's item and the USB controller's item.
#pragma once

#include "duiVMDeviceProxy.h"

namespace cui {
namespace vmdevice {
class RemovableDevice;
class USBCtlr;
}  // namespace vmdevice
}  // namespace cui

class DUIVMDeviceRemovableProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    using DUIVMDeviceProxy::DUIVMDeviceProxy;

    void setConnected(bool on);
    void setStartConnected(bool on);
    // Connect-at-power-on, and connected too while the editable recorded the VM as on.
    void setAlwaysConnected(bool on) override;
    NSString *connectString();
    NSString *disconnectString();
    NSString *connectedString();
    NSString *disconnectedString();

    // The device's flag with an open editable, else the cached state.
    bool isConnected() override;
    bool isDisconnectable() override { return true; }
    bool isRemovable() override { return true; }
    bool startConnected() override;
    bool isEditableProperty(const std::string &key) override;

protected:
    ~DUIVMDeviceRemovableProxy() override = default;
    // Null without a connectable device.
    cui::vmdevice::RemovableDevice *deviceRemovable();
    // Adds a device of the model type to a fresh editable as the new device of the item,
    // named and keyed by format with its index; FALSE without a list or room.
    bool addDevice(int cuiType, int duiType, const char *keyFormat);
};

class DUIVMDeviceSCSIProxy : public DUIVMDeviceRemovableProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSString *imageName() override;

protected:
    ~DUIVMDeviceSCSIProxy() override = default;
};

class DUIVMDeviceUSBControllerProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    using DUIVMDeviceProxy::DUIVMDeviceProxy;
    // Adds a controller to a fresh editable and commits it unless autocommit is held; nil
    // when the VM has no USB controller list or no room for one. Autoreleased.
    static DUIVMDeviceUSBControllerProxy *addedUSBControllerWithEditableFactory(DUIVM *factory);

    bool isUHCIEnabled();
    void setUHCIEnabled(bool on);
    bool isEHCIEnabled();
    void setEHCIEnabled(bool on);
    bool autoconnectDevices();
    void setAutoconnectDevices(bool on);

    NSString *objectType() override;
    NSString *name() override;
    NSString *imageName() override;
    bool isRemovable() override { return true; }
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

protected:
    ~DUIVMDeviceUSBControllerProxy() override = default;

private:
    bool initAdded();
    cui::vmdevice::USBCtlr *deviceUSBController();
};

// The string as an NSString, "" for none.
NSString *DUIVMDeviceText(const utf::string &text);
// Adds a device to the editable's list of the model type; null without a list or room.
cui::vmdevice::Device *DUIVMDeviceAddToList(cui::VMEditable *editable, int cuiType);
