// The "Startup Device" editor of the Advanced category: one large button per device the VM
// can boot from (every hard disk, the first CD/DVD drive, the first floppy drive, every
// network adapter) in a radio matrix; choosing one makes it the VM's startup device. Its
// edited item is the VM's boot order. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitTabView.h"
#include "kxVMSettingsEditor.h"

class DUIVMDeviceProxy;
class NSMatrix;
class NSNotification;
class NSScrollView;

// An editor living in a tab of the Advanced category.
class KXVMSettingsEditorBaseAdvanced : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    KXVMSettingsEditorBaseAdvanced *initWithEditedItem(DUIVMItem *item, DUIDocument *document,
                                                       const std::string &editorNibName,
                                                       const std::string &editorIdentifier);
    const std::string &editorIdentifier() const { return editorIdentifier_; }
    // The tab's label; every subclass names itself.
    virtual std::string name() const = 0;
    // The editor's tab, made on first use (the interface file loaded then): its view is the
    // editor's view, its label the name and its identifier the editor's.
    NSTabViewItem *tabViewItem();
    // The interface file's outlet; retained.
    void setTabViewItem(NSTabViewItem *item);
    void closeView() override;

protected:
    ~KXVMSettingsEditorBaseAdvanced() override;

private:
    std::string editorIdentifier_;
    NSHolder<NSTabViewItem> tabViewItem_;
    bool tabReady_ = false;
};

class KXVMSettingsEditorStartupDevice : public KXVMSettingsEditorBaseAdvanced {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The interface file's name; a builder of it is registered on first use.
    static const char kNibName[];
    // Edits the VM's boot order.
    static KXVMSettingsEditorStartupDevice *editorForDocument(DUIDocument *document);

    std::string name() const override;
    // The interface file's outlets.
    void setDeviceScrollView(NSScrollView *view) { deviceScrollView_ = view; }
    void setDeviceMatrix(NSMatrix *matrix) { deviceMatrix_ = matrix; }
    NSMatrix *deviceMatrix() const { return deviceMatrix_; }

    // The display name of the chosen device, or "" without one.
    const std::string &selectedItemName() const { return selectedItemName_; }

    // Every hard disk, then the first CD/DVD and the first floppy drive, then every network
    // adapter.
    std::vector<DUIVMDeviceProxy *> deviceList() const;
    void updateDeviceList(const std::vector<DUIVMDeviceProxy *> &devices);
    void updateDevices() { updateDeviceList(deviceList()); }
    void onDevicesUpdated(NSNotification *notification);
    void selectCellWithDevice(DUIVMItem *device);
    // The matrix's action: the clicked device becomes the startup device.
    void onDeviceButtonClicked(id sender);
    void validateState() {}

    void awakeFromNib() override;
    void closeView() override;

protected:
    ~KXVMSettingsEditorStartupDevice() override = default;

private:
    void setSelectedItemName(const std::string &name);

    NSScrollView *deviceScrollView_ = nullptr;  // outlet
    NSMatrix *deviceMatrix_ = nullptr;          // outlet
    std::string selectedItemName_;
};
