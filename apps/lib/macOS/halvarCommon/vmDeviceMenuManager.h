// The device menus of one VM document: a submenu per removable device with its connection,
// media and settings items, a USB submenu and a Shared Folders submenu, built afresh on each
// request. Each item names the VM item it acts on by a represented object, "<type>/<key>",
// which the same manager turns back into the item when the action runs.
#pragma once

#include <vector>

#include "appKitMenu.h"
#include "duiDocument.h"
#include "foundationValues.h"

class DUIVMDeviceProxy;
class DUIVMItem;

class VMDeviceMenuManager : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is retained. Returns this.
    VMDeviceMenuManager *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }

    // The removable-device items, then the USB item (when there is one), then the Shared
    // Folders item; empty without a VM.
    std::vector<NSMenuItem *> deviceMenuItems();
    // One item per device of the VM that gets a menu, titled like it, with it as submenu.
    std::vector<NSMenuItem *> removeableDeviceMenuItems();
    // The device's submenu, or nil. Autoreleased, as are the menus and items below.
    NSMenu *menuForDevice(DUIVMItem *device);
    // Nil without USB devices.
    NSMenuItem *usbMenu();
    NSMenuItem *sharedFoldersMenu();

    // "<objectType>/<key>"; nil for nil.
    NSString *representedObjectForVMItem(DUIVMItem *item);
    // The VM item the object names, or nil (logged) for anything this manager did not make.
    DUIVMItem *vmItemForRepresentedObject(id object);
    // A new item without key equivalent, naming the VM item when one is given.
    NSMenuItem *menuItemForVMItem(DUIVMItem *item, const std::string &title, SEL action);

    void addRemovableDevice(DUIVMDeviceProxy *device, NSMenu *menu);
    void addFileBackedDevice(DUIVMDeviceProxy *device, NSMenu *menu);
    void addPhysicalBackedDevice(DUIVMDeviceProxy *device, NSMenu *menu);
    void addNICDevice(DUIVMDeviceProxy *device, NSMenu *menu);

protected:
    ~VMDeviceMenuManager() override;

private:
    NSHolder<DUIDocument> document_;
};
