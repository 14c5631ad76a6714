// The "USB Devices" category: the VM's USB controller, or an offer to add one, and the host
// USB devices of the running VM with a check box each that connects or disconnects one. When
// the controller comes or goes the category asks the settings window to show it again, so that
// the other interface file is loaded. Main thread only.
#pragma once

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

class NSButton;
class NSTableColumn;
class NSTableView;
class VMTableViewWithPlaceholder;

class KXVMSettingsCategoryUSB : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "USB"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    // The base's, then follows the VM's power state and its USB devices for the status.
    KXVMSettingsCategoryUSB *initWithDocument(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    // The document's key paths whose changes alter the status: the VM's power state.
    std::vector<std::string> statusKeyPathsForDocument() const;
    std::string name() override;
    std::string icon() override { return "settings-category-usb"; }
    // No controller, "N/A" while the VM is not on, else the count of its USB devices.
    std::string status() override;
    NSString *warnings() override;

    bool categoryMatchesItem(id item) const override;
    std::string editorNibName() const override;
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;
    // The controller is the device list's.
    void updateVMItem() override;
    void onUSBDevsChanged(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsCategoryUSB() override;

private:
    bool observingPowerState_ = false;
};

class KXVMSettingsEditorUSB : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];     // with a controller
    static const char kAddNibName[];  // without one

    void onPowerStateChanged() override;
    // Add while a controller may be added, remove only while the VM is off, the placeholder
    // while it is not on.
    void updateButtons();
    void onAddUSBController(id sender);
    void onUSBDevicesUpdated(NSNotification *notification);
    void awakeFromNib() override;
    void closeView() override;

    // The table's data source; a row outside the VM's list has no device.
    long numberOfRowsInTableView(NSTableView *table);
    id objectValueForTableColumn(NSTableColumn *column, long row);
    bool shouldEditTableColumn(NSTableColumn *column, long row);
    void setObjectValue(id value, NSTableColumn *column, long row);

    void setRemoveUSBControllerButton(NSButton *button) { removeUSBControllerButton_ = button; }
    void setAddUSBControllerButton(NSButton *button) { addUSBControllerButton_ = button; }
    void setUsbDevicesTableView(VMTableViewWithPlaceholder *table) { usbDevicesTableView_ = table; }
    NSButton *removeUSBControllerButton() const { return removeUSBControllerButton_; }
    NSButton *addUSBControllerButton() const { return addUSBControllerButton_; }
    VMTableViewWithPlaceholder *usbDevicesTableView() const { return usbDevicesTableView_; }

protected:
    ~KXVMSettingsEditorUSB() override = default;

private:
    NSButton *removeUSBControllerButton_ = nullptr;              // outlet
    NSButton *addUSBControllerButton_ = nullptr;                 // outlet
    VMTableViewWithPlaceholder *usbDevicesTableView_ = nullptr;  // outlet
};
