// A VM's device items as the settings windows, the status bar and the document see them: one
// item per device of the configuration, keyed by the device's key, in two ordered lists
// (removable devices and system devices; the USB controller "usb" is in neither). The list
// adds and removes devices, tells whether a kind may be added now, keeps its items (the same
// objects) and its orders current when the configuration changes, and finds the files of
// the VM's virtual disks. For a VM in the local tree it watches the configuration's values
// itself: a change within one device's settings reloads that device's item only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duiAdaptationTracker.h"
#include "duiVMDeviceProxy.h"
#include "foundationValues.h"

class DUIVM;
class NSNotification;

namespace cui {
struct DiskInfo;
class VMEditable;
namespace vmdevice {
class Controller;
class Device;
}  // namespace vmdevice
}  // namespace cui

extern const char DUIVMDevicesUpdatedNotification[];
extern const char DUIVMDevicesWillRemoveDeviceNotification[];
// The user-information key of the item in the list's and the items' notifications.
extern const char DUIVMDevicesDeviceKey[];
// The printers entry, which has no model device.
extern const char DUIVMDevicesPrintersKey[];

// Names ordered as caseInsensitiveCompare: orders them; nil sorts first.
bool DUICaseInsensitiveLess(NSString *a, NSString *b);

class DUIVMDevices : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The answer of indexOfObject for an object that is not in the list.
    static constexpr size_t notFound = static_cast<size_t>(-1);

    DUIVMDevices();
    // Retains the factory and observes its notifications; finishInitialization fills the list.
    DUIVMDevices *initWithEditableFactory(DUIVM *factory);
    void finishInitialization();

    // Removable and system items; the USB controller is not counted.
    size_t count() const { return sortedRemDevKeys.size() + sortedSysDevKeys.size(); }
    size_t countRemovableDevices() const { return sortedRemDevKeys.size(); }
    size_t countSystemDevices() const { return sortedSysDevKeys.size(); }
    // Removable items first, then system items; nil out of range.
    DUIVMDeviceProxy *deviceAtIndex(size_t index) const;
    DUIVMDeviceProxy *objectAtIndex(size_t index) const { return deviceAtIndex(index); }
    DUIVMDeviceProxy *removableDeviceAtIndex(size_t index) const;
    DUIVMDeviceProxy *systemDeviceAtIndex(size_t index) const;
    DUIVMDeviceProxy *deviceForKey(NSString *key) const;
    DUIVMDeviceProxy *objectForKey(NSString *key) const { return deviceForKey(key); }

    // Removable keys, then system keys; autoreleased.
    NSMutableArray *allKeys() const;
    // The items of allKeys, in that order; autoreleased.
    NSMutableArray *allValues() const;
    std::vector<std::string> keyEnumerator() const;
    std::vector<DUIVMDeviceProxy *> objectEnumerator() const;
    // By the item's key.
    bool containsObject(id object) const;
    size_t indexOfObject(id object) const;
    // The items of one interface type in allKeys order; the USB controller is never among
    // them. Autoreleased.
    NSMutableArray *devicesOfType(int type) const;
    DUIVMDeviceProxy *usbController() const;

    bool canAddDevice(int type);
    // Nil when canAddDevice says YES, else why not.
    NSString *warningsForDevice(int type);
    // The new item, pending until it is saved; nil when none can be added now.
    DUIVMDeviceProxy *addDevice(int type);
    // Removes the item's device from the configuration and saves it at once. saved, when
    // given, hears once whether the configuration without the device was saved (YES at once
    // for a new item, which was never saved; NO for an item the configuration lacks).
    void removeDevice(DUIVMDeviceProxy *item, std::function<void(bool saved)> saved = nullptr);
    // Performs doneSelector on the target with an NSMutableArray of the full paths of every
    // file of the VM's stored hard disks, without repeats, once every disk has answered.
    void VMDKsInUseByVMWithTarget(id target, SEL doneSelector);

    // Key-value coding: a device key answers its item.
    bool respondsToSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;

    // Notification receivers.
    void reloadCacheNotification(NSNotification *notification);
    void clearNewDevice(NSNotification *notification);
    void deviceKeyChangedNotification(NSNotification *notification);

    DUIVMDeviceProxy *pendingNewDevice() const { return newDevice.get(); }
    // The invariant: each key in exactly one list, "usb" in none.
    bool isCountValid() const;

protected:
    ~DUIVMDevices() override;

private:
    struct DiskQuery;
    struct ConfigWatch;
    // One disk of a query answered, with its information or without.
    static void onVMDKsInUseGetInfoDoneWithInfo(const cui::DiskInfo *info, DiskQuery &query);
    static void onVMDKsInUseGetInfoAbortWithSet(DiskQuery &query);

    void reloadCache();
    // The configuration's changes come in bursts: a change marks the list stale, and one
    // reload follows in the run loop's next turn, from the loop itself (so that no observer
    // hears of a reload in the middle of its own work).
    void scheduleReload();
    void reloadIfPending();
    // Watches the VM's configuration values in the local tree; false when the VM has none.
    bool watchConfiguration();
    void onConfigurationChanged(const std::vector<std::string> &paths);
    // The values changed since the last look: the items of the devices whose settings
    // changed are reloaded; the others only drop their stale copies. A device added, removed
    // or moved, or a change outside the devices, reloads the whole list.
    void reloadWhatChanged();
    // A new autoreleased item of the class the device's kind takes.
    DUIVMDeviceProxy *deviceProxyForDevice(cui::vmdevice::Device *device);
    // Items of one interface type found in the editable, in the editable's order, each with
    // its device's element in the configuration.
    std::vector<std::pair<DUIVMDeviceProxy *, std::string>> devicesFromEditable(
        cui::VMEditable *editable, int type);
    bool openControllerOfBusType(int bus);
    // A loaded editable the caller deletes; null when none can be had.
    cui::VMEditable *loadedEditable();
    bool isPoweredOff(cui::VMEditable *editable);
    void sortKeys(std::vector<std::string> &keys);
    void placeKey(const std::string &key, bool removable);
    void eraseKey(const std::string &key);
    void setNewDevice(DUIVMDeviceProxy *item);
    void postUpdated();
    void onRemovalSaveFailed(const std::string &key, const char *reason);

    // Every item by its key, the USB controller's included.
    std::map<std::string, NSHolder<DUIVMDeviceProxy>> devices;
    std::vector<std::string> sortedRemDevKeys;
    std::vector<std::string> sortedSysDevKeys;
    NSHolder<DUIVM> editableFactory;
    NSHolder<DUIVMDeviceProxy> newDevice;
    Tracker *mTracker = nullptr;            // bounds the slots of saves and queries
    bool mReloadPending = false;                        // of the whole list
    struct CFRunLoopTimerObj *mReloadTimer = nullptr;  // the pending reload's
    std::unique_ptr<ConfigWatch> mWatch;                // null: notified without paths
};
