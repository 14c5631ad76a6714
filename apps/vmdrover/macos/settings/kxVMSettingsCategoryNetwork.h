// The "Network" category: the VM's network adapters in a list, and the editor of one adapter:
// how it reaches the host (bridged, NAT, host-only) and, bridged, the host interface, whose
// bridge the host's bridge service looks up or creates (the latter with the administrator
// right). Main thread only; the bridge service answers on the main run loop.
#pragma once

#include <string>
#include <vector>

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

class DUIVMDeviceNICProxy;
class NSImage;
class NSPopUpButton;
class NSTextField;
class VMButtonGroup;
class VMNetworkInterface;
class VMNetworkInterfaceController;

class KXVMSettingsCategoryNetwork : public KXVMSettingsCategoryBaseMultiple {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "NETWORK"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-network"; }
    std::string status() override;

    bool categoryMatchesItem(id item) const override;
    std::vector<int> supportedDeviceTypes() const override;
    std::string statusForVMItem(DUIVMItem *item) override;
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"hostIF", "alwaysConnected"};
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;

protected:
    ~KXVMSettingsCategoryNetwork() override = default;
};

class KXVMSettingsEditorNetwork : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];  // "kxVMNICEditorAccessory"

    DUIVMDeviceNICProxy *nicProxy() const;
    // The adapter's connection kind with a custom bridge shown as bridged (0).
    int displayHostIF();
    // Bridged keeps a stored custom bridge. Through key-value coding a nil value changes
    // nothing.
    void setDisplayHostIF(int value);

    // The interface file's actions.
    void bridgedInterfaceChanged(id sender);
    void generateStaticAddress(id sender);

    // The MAC address field's value: the adapter's static address ("" while generated). A
    // typed address the adapter's check refuses is not stored: the error is shown and the
    // field goes back to the stored address.
    NSString *macAddress();
    void setMacAddress(NSString *address);

    // Follows the adapter's connection kind and address.
    void setEditedItem(DUIVMItem *item) override;
    void awakeFromNib() override;
    void closeView() override;
    // NO at once while a bridge request is pending.
    void canCloseEditorWithDelegate(id delegate, SEL shouldCloseSelector,
                                    void *contextInfo) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The pop-up's items: "Autodetect", a separator, the host's interfaces, and one for a
    // stored bridge the host does not list.
    void populateBridgedInterfaces();
    void addBridgedItemWithInterface(VMNetworkInterface *interface);
    void addBridgedItemWithInterface(VMNetworkInterface *interface, const std::string &title,
                                     int state, NSImage *image);
    void onInterfaceChanged(NSNotification *notification);

    // The bridge service's steps; name is the interface's BSD name.
    void lookupBridgeForAdapter(const std::string &name, bool promptOnFailure);
    void createBridgeForAdapter(const std::string &name);
    // Nil or empty: the pop-up goes back to the adapter's setting.
    void setZIRizKey(NSString *key, const std::string &name);
    void endRequest();
    void cancelPendingRequest();
    void closeConnection();
    // The service is up. A look-up of the stored interface's bridge here would change
    // nothing: its answer is for an interface that is not selected.
    void connectDone() {}

    // The interface file's outlets.
    NSPopUpButton *bridgedInterfacesPopUp() const { return bridgedInterfacesPopUp_; }
    void setBridgedInterfacesPopUp(NSPopUpButton *popUp) { bridgedInterfacesPopUp_ = popUp; }
    NSTextField *macAddressField() const { return macAddressField_; }
    void setMacAddressField(NSTextField *field) { macAddressField_ = field; }
    VMButtonGroup *hostIFButtonGroup() const { return hostIFButtonGroup_; }
    void setHostIFButtonGroup(VMButtonGroup *group) { hostIFButtonGroup_ = group; }
    VMNetworkInterfaceController *interfaceController() const { return interfaceController_.get(); }
    bool showAdvancedView() const { return showAdvancedView_; }
    void setShowAdvancedView(bool on) { showAdvancedView_ = on; }

protected:
    ~KXVMSettingsEditorNetwork() override;

private:
    // The selected item's interface, or nil ("Autodetect", a separator).
    VMNetworkInterface *selectedInterface() const;
    void restorePopUp();
    void setObservedNIC(DUIVMDeviceNICProxy *nic);

    NSPopUpButton *bridgedInterfacesPopUp_ = nullptr;              // outlet
    NSTextField *macAddressField_ = nullptr;                       // outlet
    VMButtonGroup *hostIFButtonGroup_ = nullptr;                   // outlet
    NSHolder<VMNetworkInterfaceController> interfaceController_;
    bool showAdvancedView_ = false;
    bool binding_ = false;
    NSHolder<DUIVMDeviceNICProxy> connectedNIC_;  // while connected
    NSHolder<DUIVMDeviceNICProxy> observedNIC_;   // while observed
};
