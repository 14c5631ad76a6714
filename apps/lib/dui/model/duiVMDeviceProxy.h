// The device kinds of the interface and their model device types, and the observable face of
// one virtual device of one VM. The face keeps no copy of the settings: it reads and writes a
// device of an editable it opens on demand, commits after each change unless autocommit is
// held, and after each successful commit opens a fresh editable, so what it shows is always
// the configuration as stored.
#pragma once

#include "duiVMItem.h"

namespace cui {
namespace vmdevice {
class Device;
}
}  // namespace cui

enum DUIVMDeviceType : int {
    DUIVMDeviceTypeNIC = 0,
    DUIVMDeviceTypeSound = 1,
    DUIVMDeviceTypeCDROM = 2,
    DUIVMDeviceTypeFloppy = 3,
    DUIVMDeviceTypeHardDisk = 4,
    DUIVMDeviceTypeIDEDevice = 5,
    DUIVMDeviceTypeMouse = 6,
    DUIVMDeviceTypeParallel = 7,
    DUIVMDeviceTypeSCSIDevice = 8,
    DUIVMDeviceTypeSerial = 9,
    DUIVMDeviceTypeIDEController = 10,
    DUIVMDeviceTypeSCSIController = 11,
    DUIVMDeviceTypeUSBController = 12,
    DUIVMDeviceTypeMemory = 13,
    DUIVMDeviceTypeCPU = 14,
    DUIVMDeviceTypeDisplay = 15,
    DUIVMDeviceTypeRTC = 16,
    DUIVMDeviceTypePrinters = 17,  // a virtual entry without a model type
};

// A kind or type outside the table stops the program.
int DUIDeviceTypeToCUI(int duiType);
int DUIDeviceTypeFromCUI(int cuiType);

extern const char DUIVMDeviceProxyChangedNotification[];
extern const char DUIVMDeviceProxyNewDeviceSavedNotification[];
extern const char DUIVMDeviceProxyKeyChangedNotification[];
extern const char *const DUIVMDeviceErrorDomain;

// Key-value coding entries of the items' class tables: a getter answers an NSNumber or an
// object, a setter takes one (nil counts as 0 or NO).
template <typename Item>
NSClassInfo::Method DUIVMDeviceBoolGetter(const char *name, bool (Item::*get)())
{
    return {name, "@@:", [get](id self, NSInvocation &) {
                return NSArgument::Object(
                    NSNumber::numberWithBool((static_cast<Item *>(self)->*get)()));
            }};
}

template <typename Item>
NSClassInfo::Method DUIVMDeviceIntGetter(const char *name, int (Item::*get)())
{
    return {
        name, "@@:", [get](id self, NSInvocation &) {
            return NSArgument::Object(NSNumber::numberWithInt((static_cast<Item *>(self)->*get)()));
        }};
}

template <typename Item, typename Result>
NSClassInfo::Method DUIVMDeviceObjectGetter(const char *name, Result *(Item::*get)())
{
    return {name, "@@:", [get](id self, NSInvocation &) {
                return NSArgument::Object((static_cast<Item *>(self)->*get)());
            }};
}

inline NSNumber *DUIVMDeviceNumberArgument(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr : dynamic_cast<NSNumber *>(inv.arguments()[0].object);
}

template <typename Item>
NSClassInfo::Method DUIVMDeviceBoolSetter(const char *name, void (Item::*set)(bool))
{
    return {name, "v@:@", [set](id self, NSInvocation &inv) {
                NSNumber *value = DUIVMDeviceNumberArgument(inv);
                (static_cast<Item *>(self)->*set)(value != nullptr && value->boolValue());
                return NSArgument();
            }};
}

template <typename Item>
NSClassInfo::Method DUIVMDeviceIntSetter(const char *name, void (Item::*set)(int))
{
    return {name, "v@:@", [set](id self, NSInvocation &inv) {
                NSNumber *value = DUIVMDeviceNumberArgument(inv);
                (static_cast<Item *>(self)->*set)(value != nullptr ? value->intValue() : 0);
                return NSArgument();
            }};
}

template <typename Item>
NSClassInfo::Method DUIVMDeviceStringSetter(const char *name, void (Item::*set)(NSString *))
{
    return {name, "v@:@", [set](id self, NSInvocation &inv) {
                id value = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
                (static_cast<Item *>(self)->*set)(dynamic_cast<NSString *>(value));
                return NSArgument();
            }};
}

class DUIVMDeviceProxy : public DUIVMEditingItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMDeviceProxy() = default;
    // Opens no editable: the name and connection state are the cached ones until then.
    DUIVMDeviceProxy *initWithEditableFactory(DUIVM *factory, NSString *key, NSString *name,
                                              int type, bool isConnected);

    NSString *key() override { return mKey.get(); }
    NSString *name() override { return mName.get(); }
    NSString *objectType() override;
    int deviceType() const { return devType; }
    // A nil value for a scalar key does nothing.
    void setNilValueForKey(const std::string &) {}
    std::string description() const override;

    bool isConnected() override { return connectionStatus; }
    // Connected now when the editable recorded the VM as powered on, else at power-on.
    bool alwaysConnected() override;

    // newDev while set, else the device of the key in the (opened) editable; null without one.
    cui::vmdevice::Device *device();
    bool isDirty() override;
    bool isNew() override;
    void discard() override;

    virtual NSArray *warningReasons() { return nullptr; }
    // The reasons joined by an empty line; nil without any.
    NSString *warnings();
    NSString *buildWarningForOutOfDateHardware(bool outOfDate, bool poweredOff);
    // The VM's current power state and hardware version; 0 once it has gone.
    int vmPowerState();
    int vmHardwareVersion();

    static const std::vector<std::string> &baseKeys();
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;

    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidCommit(cui::VMEditable *editable) override;
    void editableFailedCommit(cui::VMEditable *editable, NSError *error) override;
    void editableDidClose() override;

    // Opens a fresh editable when closed, refreshes the cached name and connection state and
    // keeps the device's unsaved state.
    void reloadCachedData();
    // The stored configuration changed outside this item's device: an open editable that
    // holds nothing of its own (no new device, no unsaved change, no save in flight) is
    // closed unannounced, so the next read opens the configuration as stored. False when
    // the editable holds something of its own and must be read again instead.
    bool dropStoredCopy();

protected:
    ~DUIVMDeviceProxy() override;
    ReentranceFlags &reentranceFlags() override;
    const char *commitErrorDomain() const override { return DUIVMDeviceErrorDomain; }
    // Connects the device's change signal to announcements of the keys and announces each.
    void connectKeys(const std::vector<std::string> &keys);
    void setKeyAndName(const utf::string &key, const utf::string &name);

    cui::vmdevice::Device *newDev = nullptr;
    bool connectionStatus = true;
    int devType = 0;

private:
    NSHolder<NSString> mKey;
    NSHolder<NSString> mName;
};

// A new autoreleased array holding the inherited warning reasons (none for nil), for an item
// to add its own to.
NSMutableArray *DUIVMDeviceInheritedReasons(NSArray *inherited);
