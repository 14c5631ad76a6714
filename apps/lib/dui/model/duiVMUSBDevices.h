// The host's USB devices a VM knows about, for the interface: one settings item per device
// whose only edit is whether it is connected to the VM (a commit toggles it in the running
// VM), and the list of them by key, rebuilt whenever the VM says its USB devices changed.
// Items survive rebuilds while their device stays, so bindings to them keep working.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cuiVMDeviceMgr.h"
#include "duiVMItem.h"

class DUIVM;
class NSNotification;

extern const char DUIVMUSBDevicesUpdatedNotification[];

// The family of the bits: the first known bit in table order names it; "" for none.
const char *DUIVMUSBFamilyName(unsigned family);

class DUIVMUSBDeviceProxy : public DUIVMItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMUSBDeviceProxy() = default;
    // Both connection states take isConnected.
    DUIVMUSBDeviceProxy *initWithVM(DUIVM *vm, NSString *key, NSString *name, unsigned family,
                                    bool isConnected);

    NSString *key() override { return mKey.get(); }
    NSString *name() override { return mName.get(); }
    NSString *familyName();
    NSString *objectType() override;
    NSString *imageName() override { return objectType(); }
    // The family's icon when the main bundle has its "-on" image, else the plain USB icon.
    NSString *statusBarImageName() override;
    unsigned family() const { return mFamily; }

    // The edited state.
    bool isConnected() override { return newConnectionStatus; }
    bool alwaysConnected() override { return newConnectionStatus; }
    void setConnected(bool on);
    // Sets the edited state and commits it at once, unless autocommit is held.
    void setAlwaysConnected(bool on) override;
    bool isDisconnectable() override { return true; }
    bool isRemovable() override { return false; }
    bool startConnected() override { return false; }
    bool isNew() override { return false; }
    bool isEditableProperty(const std::string &key) override;

    bool isDirty() override { return dirty; }
    void setDirty(bool on) { dirty = on; }
    bool validate(NSMutableArray **) override { return true; }
    // Toggles the device when the edited state differs, then performs doneSelector (when the
    // target answers it) with the context; the toggle reports its own failures.
    bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo) override;
    // The edited state back to the actual one.
    void discard() override;
    void setDisableAutocommit(bool) override {}

    std::string description() const override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;

    void sendKVONotifications();
    void reloadCachedData();
    // A nil name keeps the current one.
    void reloadCachedDataWithName(NSString *name, bool connected);

protected:
    ~DUIVMUSBDeviceProxy() override;

private:
    NSHolder<DUIVM> vm;
    NSHolder<NSString> mKey;
    NSHolder<NSString> mName;
    unsigned mFamily = 0;
    bool newConnectionStatus = false;
    bool actualConnectionStatus = false;
    bool dirty = false;
};

class DUIVMUSBDevices : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Out of line, where the held VM is a complete type.
    DUIVMUSBDevices();

    static constexpr size_t notFound = static_cast<size_t>(-1);

    // Observes the VM's USB changes; finishInitialization fills the list.
    DUIVMUSBDevices *initWithVM(DUIVM *vm);
    void finishInitialization();

    size_t count() const { return sortedKeys.size(); }
    DUIVMUSBDeviceProxy *usbDeviceForKey(NSString *key) const;
    DUIVMUSBDeviceProxy *objectForKey(NSString *key) const { return usbDeviceForKey(key); }
    // In key order; nil out of range.
    DUIVMUSBDeviceProxy *usbDeviceAtIndex(size_t index) const;
    DUIVMUSBDeviceProxy *objectAtIndex(size_t index) const { return usbDeviceAtIndex(index); }
    // Autoreleased.
    NSMutableArray *allKeys() const;
    NSMutableArray *allValues() const;
    std::vector<std::string> keyEnumerator() const { return sortedKeys; }
    std::vector<DUIVMUSBDeviceProxy *> objectEnumerator() const;
    std::vector<DUIVMUSBDeviceProxy *> reverseObjectEnumerator() const;
    bool containsObject(id object) const { return indexOfObject(object) != notFound; }
    size_t indexOfObject(id object) const;

    // Key-value coding: a device key answers its item.
    bool respondsToSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;

    // Rebuilds the list from the VM's device manager.
    void reloadCache();
    // Rebuilds the list from the records, in their order; items of keys still present stay.
    void reloadFromRecords(const std::vector<cui::VMDeviceMgr::USBDeviceEntry> &records);
    void reloadCacheNotification(NSNotification *notification);

protected:
    ~DUIVMUSBDevices() override;

private:
    std::map<std::string, NSHolder<DUIVMUSBDeviceProxy>> usbDevices;
    std::vector<std::string> sortedKeys;
    NSHolder<DUIVM> vm;
};
