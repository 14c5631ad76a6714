/*
 * Presents a VM's USB devices as a sorted list of items and lets each one be connected or
 * disconnected. The list is read from the device manager at finishInitialization and again
 * whenever the VM invalidates its USB devices; items are matched by node path, so a device that is
 * still there keeps its object. Each item holds a wanted and an actual connection state:
 * setConnected changes the wanted one, a commit toggles the device in the VM if the two differ,
 * and discard returns to the actual one. In the list, a map owns the items and a key vector gives
 * their order, and both must hold the same keys.
 */
#include "duiVMUSBDevices.h"

#include <algorithm>

#include "cuiVM.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "duiVMDevices.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"

using ns::String;
using ns::Text;

// Posted by reloadFromRecords with the VM as its object, once the new list is complete.
const char DUIVMUSBDevicesUpdatedNotification[] = "DUIVMUSBDevicesUpdatedNotification";

namespace {

const char kPlainIcon[] = "statusbar-usb";

// The generated key list, copied once into strings. These keys are excluded from automatic
// notification and announced together by sendKVONotifications.
const std::vector<std::string> &HandNotifiedKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMUSBDeviceProxyKeys::list.begin(),
                                               dui::DUIVMUSBDeviceProxyKeys::list.end());
    return keys;
}

// Whether the main bundle holds an image of that name.
bool HasImage(const std::string &name)
{
    NSBundle *bundle = NSBundle::mainBundle();
    for (const char *type : {"png", "tiff"}) {
        if (bundle->pathForResource(String(name), String(type)) != nullptr) {
            return true;
        }
    }
    return false;
}

// In the order the families are tested: bluetooth before wireless.
const struct {
    unsigned bit;
    const char *name;
} kFamilies[] = {
    {0x8, "audio"},         {0x10, "comm"},         {0x20, "hid"},        {0x40, "hid-bootable"},
    {0x80, "physical"},     {0x100, "imaging"},     {0x200, "printer"},   {0x400, "storage"},
    {0x800, "hub"},         {0x1000, "smart-card"}, {0x2000, "security"}, {0x4000, "video"},
    {0x10000, "bluetooth"}, {0x8000, "wireless"},   {0x40000, "pda"},
};

}  // namespace

// Several bits may be set, and the first match in table order wins, not the lowest bit: 0x18000
// holds both 0x8000 and 0x10000 and gives "bluetooth", while 0x60 gives "hid". Without a known bit
// the result is an empty string, never null.
const char *DUIVMUSBFamilyName(unsigned family)
{
    for (const auto &f : kFamilies) {
        if ((family & f.bit) != 0) {
            return f.name;
        }
    }
    return "";
}

// DUIVMUSBDeviceProxy

const NSClassInfo &DUIVMUSBDeviceProxy::Class()
{
    using P = DUIVMUSBDeviceProxy;
    static const NSClassInfo info(
        "DUIVMUSBDeviceProxy", &DUIVMItem::Class(),
        {DUIVMDeviceBoolGetter<P>("connected", &P::isConnected),
         DUIVMDeviceBoolGetter<P>("alwaysConnected", &P::alwaysConnected),
         DUIVMDeviceBoolGetter<P>("startConnected", &P::startConnected),
         DUIVMDeviceBoolGetter<P>("disconnectable", &P::isDisconnectable),
         DUIVMDeviceBoolGetter<P>("removable", &P::isRemovable),
         DUIVMDeviceBoolGetter<P>("dirty", &P::isDirty),
         DUIVMDeviceBoolSetter<P>("setConnected:", &P::setConnected),
         DUIVMDeviceBoolSetter<P>("setAlwaysConnected:", &P::setAlwaysConnected),
         DUIVMDeviceObjectGetter<P>("familyName", &P::familyName),
         DUIVMDeviceObjectGetter<P>("objectType", &P::objectType),
         DUIVMDeviceObjectGetter<P>("statusBarImageName", &P::statusBarImageName)});
    return info;
}

NS_REGISTER_CLASS(DUIVMUSBDeviceProxy);

DUIVMUSBDeviceProxy *DUIVMUSBDeviceProxy::initWithVM(DUIVM *owner, NSString *key, NSString *name,
                                                     unsigned family, bool isConnected)
{
    vm.reset(owner);
    mKey.reset(key);
    mName.reset(name);
    mFamily = family;
    // Both states start out equal, so a new item has nothing to commit.
    newConnectionStatus = isConnected;
    actualConnectionStatus = isConnected;
    return this;
}

DUIVMUSBDeviceProxy::~DUIVMUSBDeviceProxy() {}

NSString *DUIVMUSBDeviceProxy::familyName()
{
    return String(DUIVMUSBFamilyName(mFamily));
}

NSString *DUIVMUSBDeviceProxy::objectType()
{
    return String("usbDevice");
}

// Falls back to the plain icon when the family is unknown or the bundle lacks its picture.
NSString *DUIVMUSBDeviceProxy::statusBarImageName()
{
    std::string family = DUIVMUSBFamilyName(mFamily);
    if (family.empty()) {
        return String(kPlainIcon);
    }
    std::string icon = std::string(kPlainIcon) + "-" + family;
    // The "-on" variant is what is looked up, but the name without the suffix is returned. For
    // family 0x200 the bundle is searched for "statusbar-usb-printer-on", and if found the answer
    // is "statusbar-usb-printer".
    return String(HasImage(icon + "-on") ? icon : kPlainIcon);
}

// Records the wish only; the device itself is not touched until commitWithTarget. The change is
// announced by hand around the assignment.
void DUIVMUSBDeviceProxy::setConnected(bool on)
{
    willChangeValueForKey("connected");
    dirty = true;
    newConnectionStatus = on;
    didChangeValueForKey("connected");
}

// Unlike setConnected, this also asks for a commit straight away.
void DUIVMUSBDeviceProxy::setAlwaysConnected(bool on)
{
    setConnected(on);
    DUIVMItemAutocommit(this);
}

bool DUIVMUSBDeviceProxy::isEditableProperty(const std::string &key)
{
    return key == "alwaysConnected" || key == "connected";
}

// The abort selector is ignored and the result is always true. The done selector is sent even when
// there was nothing to toggle, provided the target responds to it.
bool DUIVMUSBDeviceProxy::commitWithTarget(id target, SEL doneSelector, SEL,
                                           NSMutableDictionary *contextInfo)
{
    // The VM offers a toggle, not a set, so it may be called only when the states differ.
    // Switching a disconnected device on and then off again leaves the item dirty but with equal
    // states, and no toggle is sent.
    if (dirty && newConnectionStatus != actualConnectionStatus) {
        if (vm != nullptr) {
            vm->toggleUSBDeviceWithKey(mKey.get());
        }
        // Must happen before discard below, which copies the actual state back over the wanted one
        // and would otherwise undo the change in the item.
        actualConnectionStatus = newConnectionStatus;
    }
    if (target != nullptr && doneSelector != nullptr && target->respondsToSelector(doneSelector)) {
        target->performSelector(doneSelector, contextInfo);
    }
    discard();
    return true;
}

// Also the last step of a commit; by then both states agree, so only the dirty flag and the
// announcements matter.
void DUIVMUSBDeviceProxy::discard()
{
    newConnectionStatus = actualConnectionStatus;
    dirty = false;
    sendKVONotifications();
}

std::string DUIVMUSBDeviceProxy::description() const
{
    return DUIVMItem::description() + " Proxy {Name = " + Text(mName.get()) +
           ", Connected = " + (newConnectionStatus ? "YES" : "NO") + ", Key = " + Text(mKey.get()) +
           ", }";
}

// Hand-announced keys answer false here, so that a change to them is not reported twice.
bool DUIVMUSBDeviceProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    const std::vector<std::string> &keys = HandNotifiedKeys();
    return std::find(keys.begin(), keys.end(), key) == keys.end() &&
           DUIVMItem::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> DUIVMUSBDeviceProxy::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "alwaysConnected") {
        return {"startConnected", "connected"};
    }
    return DUIVMItem::keyPathsForValuesAffectingValueForKey(key);
}

// Opens the change for all keys before closing it for any, so the keys are announced as one group.
void DUIVMUSBDeviceProxy::sendKVONotifications()
{
    for (const std::string &key : HandNotifiedKeys()) {
        willChangeValueForKey(key);
    }
    for (const std::string &key : HandNotifiedKeys()) {
        didChangeValueForKey(key);
    }
}

void DUIVMUSBDeviceProxy::reloadCachedData()
{
    reloadCachedDataWithName(mName.get(), newConnectionStatus);
}

// Takes over what the VM reports. A null name keeps the old one, and a connection change not yet
// committed is overwritten, since both states are set to the reported value.
void DUIVMUSBDeviceProxy::reloadCachedDataWithName(NSString *name, bool connected)
{
    if (name != nullptr && name != mName) {
        mName.reset(name);
    }
    newConnectionStatus = connected;
    actualConnectionStatus = connected;
    sendKVONotifications();
}

// DUIVMUSBDevices

const NSClassInfo &DUIVMUSBDevices::Class()
{
    using L = DUIVMUSBDevices;
    static const NSClassInfo info(
        "DUIVMUSBDevices", &NSObject::Class(),
        {{"reloadCacheNotification:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<L *>(self)->reloadCacheNotification(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"allKeys", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<L *>(self)->allKeys());
          }},
         {"allValues", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<L *>(self)->allValues());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMUSBDevices);

// Only registers for the VM's notification; the list stays empty until finishInitialization reads
// it.
DUIVMUSBDevices *DUIVMUSBDevices::initWithVM(DUIVM *owner)
{
    vm.reset(owner);
    // Without a VM it hears nothing: a nil object would mean every sender.
    if (owner != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("reloadCacheNotification:"),
            DUIVMDidInvalidateUSBDevicesNotification, owner);
    }
    return this;
}

void DUIVMUSBDevices::finishInitialization()
{
    reloadCache();
}

DUIVMUSBDevices::DUIVMUSBDevices() = default;

DUIVMUSBDevices::~DUIVMUSBDevices()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void DUIVMUSBDevices::reloadCacheNotification(NSNotification *)
{
    reloadCache();
}

// Without a VM or device manager, or when reading fails, the records stay empty. The list is then
// emptied too, and the update is still posted.
void DUIVMUSBDevices::reloadCache()
{
    cui::VM *model = vm != nullptr ? vm->adaptedVM() : nullptr;
    cui::VMDeviceMgr *mgr = model != nullptr ? model->GetDeviceMgr() : nullptr;
    std::vector<cui::VMDeviceMgr::USBDeviceEntry> records;
    if (mgr != nullptr) {
        unsigned connected = 0;
        try {
            records = mgr->GetUSBDevices(connected);
        } catch (const cui::Error &error) {
            Warning("DUIVMUSBDevices: the USB devices could not be read: %s\n", error.what());
        }
    }
    reloadFromRecords(records);
}

void DUIVMUSBDevices::reloadFromRecords(
    const std::vector<cui::VMDeviceMgr::USBDeviceEntry> &records)
{
    std::map<std::string, NSHolder<DUIVMUSBDeviceProxy>> old;
    // Moves the current items aside: those matched below move back into the list, and what remains
    // in old are devices that have gone.
    old.swap(usbDevices);
    sortedKeys.clear();
    for (const cui::VMDeviceMgr::USBDeviceEntry &record : records) {
        std::string key = record.nodePath.c_str();
        NSString *name = DUINSStringFromUtf(record.name);
        // Looks in the new map, not in old, so only a repeat within the same records counts. The
        // first record with a key wins.
        if (usbDevices.count(key) != 0) {
            Warning("DUIVMUSBDevices: a second device has the key %s; it is left out\n",
                    key.c_str());
            continue;
        }
        NSHolder<DUIVMUSBDeviceProxy> item;
        auto kept = old.find(key);
        if (kept != old.end()) {
            // Reusing the object keeps pointers and observers of this device valid across a
            // reload.
            item = std::move(kept->second);
            old.erase(kept);
            // Observers of this item are told here, while the list is still being built; the
            // notification at the end comes when it is whole.
            item->reloadCachedDataWithName(name, record.connected);
        } else {
            item = NSAdopt(
                (new DUIVMUSBDeviceProxy)
                    ->initWithVM(vm.get(), String(key), name, record.family, record.connected));
        }
        usbDevices[key] = std::move(item);
        sortedKeys.push_back(key);
    }
    // The order ignores case. Keys that differ only in case count as equal, and the stable sort
    // leaves them in the order of the records.
    std::stable_sort(sortedKeys.begin(), sortedKeys.end(),
                     [](const std::string &a, const std::string &b) {
                         return DUICaseInsensitiveLess(String(a), String(b));
                     });
    // Gives up the items of vanished devices before the notification goes out.
    old.clear();
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIVMUSBDevicesUpdatedNotification,
                                                                vm.get());
}

// A null key and an unknown key both give null.
DUIVMUSBDeviceProxy *DUIVMUSBDevices::usbDeviceForKey(NSString *key) const
{
    auto it = key != nullptr ? usbDevices.find(key->UTF8String()) : usbDevices.end();
    return it != usbDevices.end() ? it->second.get() : nullptr;
}

// An index past the end gives null. Below it, at() finds its entry because reloadFromRecords fills
// the map and the key vector together.
DUIVMUSBDeviceProxy *DUIVMUSBDevices::usbDeviceAtIndex(size_t index) const
{
    return index < sortedKeys.size() ? usbDevices.at(sortedKeys[index]).get() : nullptr;
}

// Returns a copied vector in list order, but of plain pointers: a reload may release the items of
// devices that have gone.
std::vector<DUIVMUSBDeviceProxy *> DUIVMUSBDevices::objectEnumerator() const
{
    std::vector<DUIVMUSBDeviceProxy *> items;
    for (const std::string &key : sortedKeys) {
        items.push_back(usbDevices.at(key).get());
    }
    return items;
}

std::vector<DUIVMUSBDeviceProxy *> DUIVMUSBDevices::reverseObjectEnumerator() const
{
    std::vector<DUIVMUSBDeviceProxy *> items = objectEnumerator();
    std::reverse(items.begin(), items.end());
    return items;
}

NSMutableArray *DUIVMUSBDevices::allKeys() const
{
    NSMutableArray *keys = NSMutableArray::array();
    for (const std::string &key : sortedKeys) {
        keys->addObject(String(key));
    }
    return keys;
}

NSMutableArray *DUIVMUSBDevices::allValues() const
{
    NSMutableArray *values = NSMutableArray::array();
    for (DUIVMUSBDeviceProxy *item : objectEnumerator()) {
        values->addObject(item);
    }
    return values;
}

// Matches by key, not by identity, so another item with the same key gives the same index. Null
// and objects of other classes give notFound.
size_t DUIVMUSBDevices::indexOfObject(id object) const
{
    auto *item = dynamic_cast<DUIVMUSBDeviceProxy *>(object);
    if (item == nullptr) {
        return notFound;
    }
    auto it = std::find(sortedKeys.begin(), sortedKeys.end(), Text(item->key()));
    return it != sortedKeys.end() ? size_t(it - sortedKeys.begin()) : notFound;
}

// Device keys count as selectors, so an item can be asked for by sending its key to the list. Must
// agree with forwardInvocation, which answers exactly these names.
bool DUIVMUSBDevices::respondsToSelector(SEL sel) const
{
    return NSObject::respondsToSelector(sel) || usbDevices.count(sel_getName(sel)) != 0;
}

void DUIVMUSBDevices::forwardInvocation(NSInvocation &invocation)
{
    auto it = usbDevices.find(sel_getName(invocation.selector()));
    if (it == usbDevices.end()) {
        NSObject::forwardInvocation(invocation);
        return;
    }
    // The invocation's result is the item itself; arguments are not looked at.
    invocation.setReturnValue(NSArgument::Object(it->second.get()));
}
