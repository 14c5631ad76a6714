/*
 * Keeps one interface item per device of a VM and hands the items out by key, by type or in
 * display order. A map owns the items, while two name-sorted key lists, removable and system, give
 * the order. reloadCache rebuilds everything from a freshly loaded editable and keeps the items
 * whose key and type still match, and reloadWhatChanged refreshes single items after small
 * changes. Configuration updates and invalidation notices meet in one pending run loop timer, so a
 * burst causes one reload. At most one unsaved device is tracked beside the saved ones.
 * finishInitialization does the first load, after initWithEditableFactory has set up the
 * observers.
 */
#include "duiVMDevices.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <set>

#include "cuiDeviceMgr.h"
#include "cuiDiskInfo.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cfRunLoop.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "duiLocalized.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceMemoryProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDeviceRemovableProxy.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

using ns::String;
using ns::Text;

const char DUIVMDevicesUpdatedNotification[] = "DUIVMDevicesUpdatedNotification";
const char DUIVMDevicesWillRemoveDeviceNotification[] = "DUIVMDevicesWillRemoveDeviceNotification";
// Key of the item in a notification's userInfo: removeDevice fills it in, and
// deviceKeyChangedNotification reads it from what the items post.
const char DUIVMDevicesDeviceKey[] = "DUIVMDeviceKey";
const char DUIVMDevicesPrintersKey[] = "duiPrinters";

namespace {

const int kPoweredOff = 2;
// Fixed key of the USB controller. placeKey keeps it out of both ordered lists, and
// usbController() looks it up directly in the map.
const char kUSBKey[] = "usb";

// A new item (+1) of class T.
template <typename T>
DUIVMDeviceProxy *NewItem(DUIVM *factory, NSString *key, NSString *name, int type, bool connected)
{
    // The caller owns the result: deviceProxyForDevice and devicesFromEditable autorelease it,
    // warningsForDevice adopts it.
    auto *item = new T;
    item->initWithEditableFactory(factory, key, name, type, connected);
    return item;
}

// The model kinds that have an interface type: the VMCI device and USB devices have none.
bool IsListedKind(int cuiType)
{
    // A range test, so it depends on the order of the model's type constants: a kind added between
    // TYPE_VCPU and TYPE_CDROM is listed unless it is excluded here as TYPE_VMCI is.
    return cuiType >= cui::vmdevice::Device::TYPE_VCPU &&
           cuiType <= cui::vmdevice::Device::TYPE_CDROM &&
           cuiType != cui::vmdevice::Device::TYPE_VMCI;
}

// The printers item has its own reload, which may meet a configuration that no longer reads.
void ReloadItem(DUIVMDeviceProxy *item)
{
    // Caught for each item, so one device that cannot be read leaves the caller's loop running for
    // the rest.
    try {
        if (auto *printers = dynamic_cast<DUIVMDevicePrintersProxy *>(item)) {
            printers->reloadCachedData();
        } else {
            item->reloadCachedData();
        }
    } catch (const cui::Error &error) {
        Warning("DUIVMDevices: %s could not be read again: %s\n", Text(item->key()).c_str(),
                error.what());
    }
}

const char kValues[] = "rux/cfgState/val/";
// The count of the configuration's saves and the version of its file: no item shows them,
// but every open copy of the settings read before either changed is stale.
const char *const kBookkeeping[] = {"generationNo/", "cfgVersion/"};
const char kDevices[] = "dev/";

// The device element of a path below the values ("dev/#_floppy0/" of
// "dev/#_floppy0/media/"); empty outside the devices.
std::string ElementOf(const std::string &rel)
{
    if (rel.compare(0, sizeof kDevices - 1, kDevices) != 0) {
        return std::string();
    }
    // The search starts behind "dev/", so the slash found is the one that ends the element's name.
    // In "dev/#_floppy0/media/" it is at index 13 and the first 14 characters are kept. Without a
    // second slash there is no element.
    size_t end = rel.find('/', sizeof kDevices - 1);
    return end == std::string::npos ? std::string() : rel.substr(0, end + 1);
}

// The nodes of an element that decide which item stands for it, where it is listed and
// under which key: a change of one rebuilds the list.
bool IsIdentityNode(const std::string &inElement)
{
    // Compared with the path inside the element. The empty string is the element itself, so a
    // device that appears or vanishes counts as a change of identity.
    static const char *const kElementNodes[] = {"", "key/", "class/", "ix/", "media/"};
    static const char *const kClassNodes[] = {"ix/", "ctlrIx/", "subclass/"};
    for (const char *node : kElementNodes) {
        if (inElement == node) {
            return true;
        }
    }
    // class/<word>/<node>
    const std::string classPrefix = "class/";
    if (inElement.compare(0, classPrefix.size(), classPrefix) != 0) {
        return false;
    }
    // For "class/floppy/ix/" the word ends at the slash behind "floppy" and the rest is "ix/",
    // which is in kClassNodes. For "class/floppy/" the rest is empty, and the class node itself
    // counts too.
    size_t word = inElement.find('/', classPrefix.size());
    if (word == std::string::npos) {
        return false;
    }
    const std::string rest = inElement.substr(word + 1);
    for (const char *node : kClassNodes) {
        if (rest == node || rest.empty()) {
            return true;
        }
    }
    return false;
}

// A node's text as the tree holds it now; false when the node is not there.
bool StoredText(DudoCtxH ctx, const std::string &path, std::string *text)
{
    char *value = nullptr;
    Bool unset = TRUE;
    // A failed read is treated like an unset node. The return value tells a missing node from one
    // that holds an empty text, and refresh needs that difference.
    if (Dudo_AllocGetState(ctx, nullptr, path.c_str(), &value, &unset) < 0) {
        unset = TRUE;
    }
    text->assign(value != nullptr ? value : "");
    free(value);
    return !unset;
}

}  // namespace

// The VM's configuration values as the list last read them, and the changes since.
struct DUIVMDevices::ConfigWatch {
    dudo::Ctx ctx;
    std::string values;                            // the values node, absolute
    std::map<std::string, std::string> stored;     // by path below it
    std::set<std::string> changed;                 // paths below it changed since
    std::map<std::string, std::string> itemOfElement;  // a device element's item key

    // Every value of the subtree, read in one walk.
    void readAll()
    {
        stored.clear();
        changed.clear();
        // A captureless lambda, since the traversal takes a plain function; the watch travels
        // through the data pointer instead.
        auto visit = [](DudoCtxH handle, const char *path, void *data) -> DudoRet {
            auto *watch = static_cast<ConfigWatch *>(data);
            std::string abs = path;
            // Every path is kept with a trailing slash, the form onConfigurationChanged also
            // produces, so that both sides find the same key in stored.
            if (abs.back() != '/') {
                abs += '/';
            }
            std::string text;
            // The values node itself is passed over by the size test, as its path below itself
            // would be empty. Nodes without a value of their own are not stored either.
            if (abs.size() > watch->values.size() && StoredText(handle, abs, &text)) {
                watch->stored[abs.substr(watch->values.size())] = text;
            }
            return DUDO_S_OK;
        };
        // The first visit and all later ones work on the same handle that carries the
        // registration, so what is read here is the state the updates refer to.
        Dudo_Traverse(ctx.GetDudoCtx(), values.c_str(), visit, this, DUDO_TRAVERSE_PREORDER);
    }
    // Takes the path's value as it is now; true when it differs from the one kept.
    bool refresh(const std::string &rel)
    {
        std::string text;
        bool present = StoredText(ctx.GetDudoCtx(), values + rel, &text);
        auto kept = stored.find(rel);
        // Unchanged means missing before and now, or present both times with the same text. A node
        // that appears, disappears or gets another text falls through and is recorded, so asking
        // again for the same path returns false until it changes once more.
        if (kept == stored.end() ? !present : present && kept->second == text) {
            return false;
        }
        if (present) {
            stored[rel] = text;
        } else {
            stored.erase(rel);
        }
        return true;
    }
};

bool DUICaseInsensitiveLess(NSString *a, NSString *b)
{
    // Names that differ only in case are equal here, neither being less than the other, which
    // keeps this a valid order for std::stable_sort.
    return strcasecmp(Text(a).c_str(), Text(b).c_str()) < 0;
}

// One in-use query: its own count of outstanding answers, so queries may overlap.
struct DUIVMDevices::DiskQuery {
    std::vector<std::string> paths;
    int pending = 0;
    // Holds the answer back while VMDKsInUseByVMWithTarget is still asking. If the first of three
    // disks answered at once, pending would fall from 1 to 0 and the target would get an
    // incomplete list.
    bool issuing = true;
    id target = nullptr;
    SEL doneSelector = nullptr;

    void add(const std::string &path)
    {
        // A file can turn up more than once, as a disk's own path and again in its chain, or in
        // the chains of two disks. It is reported once, at the place where it was first found.
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    void answered()
    {
        pending--;
        answerWhenComplete();
    }
    void answerWhenComplete()
    {
        // Reached after each answer and once when the asking ends. Whichever comes last finds
        // issuing false and pending 0, so the target is told once for the whole query.
        if (issuing || pending > 0) {
            return;
        }
        NSMutableArray *set = NSMutableArray::array();
        for (const std::string &path : paths) {
            set->addObject(String(path));
        }
        // The selector is checked first: a target that does not implement it is not called.
        if (target != nullptr && doneSelector != nullptr &&
            target->respondsToSelector(doneSelector)) {
            target->performSelector(doneSelector, set);
        }
    }
};

const NSClassInfo &DUIVMDevices::Class()
{
    using L = DUIVMDevices;
    // Wraps a member function that takes a notification as a method body, so the three receivers
    // share one adapter. Argument 0 is the notification, as the receiver arrives separately as
    // self.
    auto notified = [](void (L::*receiver)(NSNotification *)) {
        return [receiver](id self, NSInvocation &inv) {
            (static_cast<L *>(self)->*receiver)(
                static_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // Built on the first call and shared from then on. The selectors registered as observers in
    // initWithEditableFactory must be in this table, spelled alike, for the notification centre to
    // reach them.
    static const NSClassInfo info(
        "DUIVMDevices", &NSObject::Class(),
        {{"reloadCacheNotification:", "v@:@", notified(&L::reloadCacheNotification)},
         {"clearNewDevice:", "v@:@", notified(&L::clearNewDevice)},
         {"deviceKeyChangedNotification:", "v@:@", notified(&L::deviceKeyChangedNotification)},
         {"allKeys", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<L *>(self)->allKeys());
          }},
         {"allValues", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<L *>(self)->allValues());
          }},
         {"deviceForKey:", "@@:@",
          [](id self, NSInvocation &inv) {
              // The cast yields null for an argument that is no string, and the lookup then
              // returns nil.
              auto *key = dynamic_cast<NSString *>(inv.arguments()[0].object);
              return NSArgument::Object(key != nullptr ? static_cast<L *>(self)->deviceForKey(key)
                                                       : nullptr);
          }},
         {"devicesOfType:", "@@:i",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(
                  static_cast<L *>(self)->devicesOfType((int)inv.arguments()[0].integer));
          }},
         {"usbController", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<L *>(self)->usbController());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMDevices);

DUIVMDevices::DUIVMDevices() = default;

DUIVMDevices *DUIVMDevices::initWithEditableFactory(DUIVM *factory)
{
    editableFactory.reset(factory);
    // Must exist before watchConfiguration, which ties its slot to the tracker. Deleting the
    // tracker cuts off every callback bound to it.
    mTracker = new Tracker;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The invalidation notice is only the fallback. With a working watch, the configuration's own
    // updates trigger the reloads, and they also say which values changed.
    if (!watchConfiguration()) {
        center->addObserver(this, sel_registerName("reloadCacheNotification:"),
                            DUIVMDidInvalidateDevicesNotification, factory);
    }
    center->addObserver(this, sel_registerName("clearNewDevice:"),
                        DUIVMDeviceProxyNewDeviceSavedNotification, factory);
    center->addObserver(this, sel_registerName("deviceKeyChangedNotification:"),
                        DUIVMDeviceProxyKeyChangedNotification, factory);
    return this;
}

void DUIVMDevices::finishInitialization()
{
    reloadCache();
}

bool DUIVMDevices::watchConfiguration()
{
    // Without a VM or a configuration path there is nothing to register on, and the caller falls
    // back to the invalidation notification.
    cui::VM *vm = editableFactory != nullptr ? editableFactory->adaptedVM() : nullptr;
    if (vm == nullptr || vm->GetDUDOPath().empty()) {
        return false;
    }
    auto watch = std::make_unique<ConfigWatch>();
    watch->values = std::string(vm->GetDUDOPath().c_str()) + kValues;
    try {
        watch->ctx = cui::NewCtx();
        watch->ctx->RegisterWithArgs(
            watch->values.c_str(),
            sigc::track_obj(
                [this](DudoUpdateInfo *updates) {
                    std::vector<std::string> paths;
                    // The updates come as a linked list that is copied into strings here. A null
                    // path becomes an empty string, which onConfigurationChanged drops because it
                    // lacks the values prefix.
                    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
                        paths.push_back(u->path != nullptr ? u->path : "");
                    }
                    onConfigurationChanged(paths);
                },
                *mTracker),
            true);
    } catch (const dudo::Error &error) {
        Warning("DUIVMDevices: the configuration cannot be watched: %s\n", error.what());
        return false;
    }
    // Kept only after the registration went through: a null mWatch means everywhere else that no
    // watch is running and that each reload is a full one.
    mWatch = std::move(watch);
    return true;
}

DUIVMDevices::~DUIVMDevices()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The watch's slot goes with the tracker; its context with the watch.
    mWatch.reset();
    // The timer's context holds a bare pointer to this object, so a timer left in the run loop
    // would fire on a destroyed list.
    if (mReloadTimer != nullptr) {
        CFRunLoopTimerInvalidate(mReloadTimer);
        CFRelease(mReloadTimer);
    }
    // Answers still on their way find no list.
    delete mTracker;
    devices.clear();
}

// Access

DUIVMDeviceProxy *DUIVMDevices::deviceForKey(NSString *key) const
{
    // A null key is looked up as not found, so callers may pass one. Being a map search, this also
    // finds the USB controller, which the index-based methods leave out.
    auto it = key != nullptr ? devices.find(key->UTF8String()) : devices.end();
    return it != devices.end() ? it->second.get() : nullptr;
}

DUIVMDeviceProxy *DUIVMDevices::removableDeviceAtIndex(size_t index) const
{
    // devices.at throws for an unknown key. Every change to the sorted lists therefore has to keep
    // to the rule that each key in them has an entry in devices.
    return index < sortedRemDevKeys.size() ? devices.at(sortedRemDevKeys[index]).get() : nullptr;
}

DUIVMDeviceProxy *DUIVMDevices::systemDeviceAtIndex(size_t index) const
{
    return index < sortedSysDevKeys.size() ? devices.at(sortedSysDevKeys[index]).get() : nullptr;
}

DUIVMDeviceProxy *DUIVMDevices::deviceAtIndex(size_t index) const
{
    // Removable devices come first and system devices follow. With 3 removable and 2 system
    // devices, index 4 is system device 1, and index 5 becomes system index 2, which is past the
    // end and gives null.
    size_t removable = sortedRemDevKeys.size();
    return index < removable ? removableDeviceAtIndex(index)
                             : systemDeviceAtIndex(index - removable);
}

std::vector<std::string> DUIVMDevices::keyEnumerator() const
{
    std::vector<std::string> keys = sortedRemDevKeys;
    keys.insert(keys.end(), sortedSysDevKeys.begin(), sortedSysDevKeys.end());
    return keys;
}

std::vector<DUIVMDeviceProxy *> DUIVMDevices::objectEnumerator() const
{
    // Plain pointers without a reference of their own: they are good only while the list keeps the
    // items, so code that may trigger a reload should hold the items itself.
    std::vector<DUIVMDeviceProxy *> items;
    for (const std::string &key : keyEnumerator()) {
        items.push_back(devices.at(key).get());
    }
    return items;
}

NSMutableArray *DUIVMDevices::allKeys() const
{
    NSMutableArray *keys = NSMutableArray::array();
    for (const std::string &key : keyEnumerator()) {
        keys->addObject(String(key));
    }
    return keys;
}

// Every listed key has its item, so no placeholder is needed.
NSMutableArray *DUIVMDevices::allValues() const
{
    NSMutableArray *values = NSMutableArray::array();
    for (DUIVMDeviceProxy *item : objectEnumerator()) {
        values->addObject(item);
    }
    return values;
}

size_t DUIVMDevices::indexOfObject(id object) const
{
    auto *item = dynamic_cast<DUIVMDeviceProxy *>(object);
    if (item == nullptr) {
        return notFound;
    }
    std::vector<std::string> keys = keyEnumerator();
    // Matched by key and not by identity: an item that is not in the list but has the key of a
    // listed one gets that one's index. The USB controller is not found, since its key is in
    // neither ordered list.
    auto it = std::find(keys.begin(), keys.end(), Text(item->key()));
    return it != keys.end() ? size_t(it - keys.begin()) : notFound;
}

bool DUIVMDevices::containsObject(id object) const
{
    return indexOfObject(object) != notFound;
}

NSMutableArray *DUIVMDevices::devicesOfType(int type) const
{
    NSMutableArray *items = NSMutableArray::array();
    // Goes through the ordered lists, so the controller stored under the USB key is not returned
    // here; usbController() is the way to it.
    for (DUIVMDeviceProxy *item : objectEnumerator()) {
        if (item->deviceType() == type) {
            items->addObject(item);
        }
    }
    return items;
}

DUIVMDeviceProxy *DUIVMDevices::usbController() const
{
    auto it = devices.find(kUSBKey);
    return it != devices.end() ? it->second.get() : nullptr;
}

bool DUIVMDevices::isCountValid() const
{
    // The USB controller has an entry in devices but no place in the ordered lists, hence the
    // extra one: with a controller, a count of 5 belongs to 6 entries.
    return count() + (usbController() != nullptr ? 1 : 0) == devices.size();
}

bool DUIVMDevices::respondsToSelector(SEL sel) const
{
    // Device keys act as getters: a selector named like a key is answered, and forwardInvocation
    // returns the item. The set of selectors thus changes with the list.
    return NSObject::respondsToSelector(sel) || devices.count(sel_getName(sel)) != 0;
}

void DUIVMDevices::forwardInvocation(NSInvocation &invocation)
{
    auto it = devices.find(sel_getName(invocation.selector()));
    if (it == devices.end()) {
        NSObject::forwardInvocation(invocation);
        return;
    }
    invocation.setReturnValue(NSArgument::Object(it->second.get()));
}

// Building the items

cui::VMEditable *DUIVMDevices::loadedEditable()
{
    // Each call makes and loads a new editable that the caller owns, separate from those the items
    // hold. Null covers a missing factory, no editable and a failed load alike.
    cui::VMEditable *editable =
        editableFactory != nullptr ? editableFactory->createEditable() : nullptr;
    if (editable == nullptr) {
        return nullptr;
    }
    try {
        editable->Load();
    } catch (const cui::Error &error) {
        Warning("DUIVMDevices: the settings could not be read: %s\n", error.what());
        delete editable;
        return nullptr;
    }
    return editable;
}

bool DUIVMDevices::isPoweredOff(cui::VMEditable *editable)
{
    // A missing editable counts as not powered off, so canAddDevice and addDevice turn down a VM
    // whose settings cannot be read without a test of their own.
    return editable != nullptr && editable->GetPowerState() == kPoweredOff;
}

DUIVMDeviceProxy *DUIVMDevices::deviceProxyForDevice(cui::vmdevice::Device *device)
{
    if (device == nullptr || !IsListedKind(device->GetType())) {
        return nullptr;
    }
    int type = DUIDeviceTypeFromCUI(device->GetType());
    NSString *key = DUINSStringFromUtf(device->GetKey());
    NSString *name = DUINSStringFromUtf(device->GetName());
    // Devices that cannot be disconnected have no connected flag and are always shown as
    // connected.
    auto *removable = dynamic_cast<cui::vmdevice::RemovableDevice *>(device);
    bool connected = removable != nullptr ? removable->IsConnected() : true;
    DUIVM *f = editableFactory.get();
    DUIVMDeviceProxy *item = nullptr;
    switch (type) {
        case DUIVMDeviceTypeNIC:
            item = NewItem<DUIVMDeviceNICProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeSound:
            item = NewItem<DUIVMDeviceSoundProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeCDROM:
            item = NewItem<DUIVMDeviceCDROMProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeFloppy:
            item = NewItem<DUIVMDeviceFloppyProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeHardDisk:
            item = NewItem<DUIVMDeviceHardDiskProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeParallel:
            item = NewItem<DUIVMDeviceParallelProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeSCSIDevice:
            item = NewItem<DUIVMDeviceSCSIProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeSerial:
            item = NewItem<DUIVMDeviceSerialProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeUSBController:
            item = NewItem<DUIVMDeviceUSBControllerProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeMemory:
            item = NewItem<DUIVMDeviceMemoryProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeCPU:
            item = NewItem<DUIVMDeviceCPUProxy>(f, key, name, type, connected);
            break;
        case DUIVMDeviceTypeDisplay:
            item = NewItem<DUIVMDeviceDisplayProxy>(f, key, name, type, connected);
            break;
        default:
            // Listed kinds without a class of their own still get an item, with the base class's
            // behaviour.
            item = NewItem<DUIVMDeviceProxy>(f, key, name, type, connected);
            break;
    }
    return static_cast<DUIVMDeviceProxy *>(item->autorelease());
}

std::vector<std::pair<DUIVMDeviceProxy *, std::string>> DUIVMDevices::devicesFromEditable(
    cui::VMEditable *editable, int type)
{
    std::vector<std::pair<DUIVMDeviceProxy *, std::string>> items;
    // Printers are no device in the manager's lists, so their item is made here under a fixed key.
    // Its empty element keeps it out of itemOfElement.
    if (type == DUIVMDeviceTypePrinters) {
        DUIVMDeviceProxy *printers = NewItem<DUIVMDevicePrintersProxy>(
            editableFactory.get(), String(DUIVMDevicesPrintersKey),
            DUILocalizedFormat("@&!*@*@(msg.dui.device.printers)Printers"), type, true);
        items.emplace_back(static_cast<DUIVMDeviceProxy *>(printers->autorelease()),
                           std::string());
        return items;
    }
    cui::DeviceMgr *mgr = editable->GetDeviceMgr();
    cui::vmdevice::DeviceListBase *list =
        mgr != nullptr ? mgr->GetDeviceList(DUIDeviceTypeToCUI(type)).Get() : nullptr;
    if (list == nullptr) {
        return items;
    }
    auto add = [&](cui::vmdevice::Device *device) {
        if (DUIVMDeviceProxy *item = deviceProxyForDevice(device)) {
            // The node path is below the values ("dev/#_x/"), or absolute.
            std::string node = device->GetNodePath().c_str();
            // Brings both forms to the path below the values, so that the element equals the one
            // ElementOf cuts from a changed path. An absolute path is cut right behind the values
            // part, which leaves "dev/#_x/" in either case.
            size_t at = node.find(kValues);
            items.emplace_back(item, ElementOf(at != std::string::npos
                                                   ? node.substr(at + sizeof kValues - 1)
                                                   : node));
        }
    };
    for (cui::vmdevice::Device *device : list->GetDevices()) {
        // A controller stands for the devices attached to it.
        if (auto *controller = dynamic_cast<cui::vmdevice::Controller *>(device)) {
            // Disks and drives hang on controllers, so their items come from here and the
            // controller itself gets none. A controller without devices adds nothing.
            for (cui::vmdevice::Device *attached : controller->GetDevices()) {
                add(attached);
            }
        } else {
            add(device);
        }
    }
    return items;
}

void DUIVMDevices::placeKey(const std::string &key, bool removable)
{
    if (key != kUSBKey) {
        (removable ? sortedRemDevKeys : sortedSysDevKeys).push_back(key);
    }
}

void DUIVMDevices::eraseKey(const std::string &key)
{
    // Both lists are searched because a key may change sides: a new device is always placed among
    // the removable ones, whatever its type. A key in neither list is no error.
    for (std::vector<std::string> *keys : {&sortedRemDevKeys, &sortedSysDevKeys}) {
        keys->erase(std::remove(keys->begin(), keys->end(), key), keys->end());
    }
}

void DUIVMDevices::sortKeys(std::vector<std::string> &keys)
{
    // Stable, so devices with equal names stay in the order they were placed, which after a
    // rebuild is the order of the types. The names are read from the items, so the lists must be
    // sorted again whenever an item may have been renamed.
    std::stable_sort(keys.begin(), keys.end(), [this](const std::string &a, const std::string &b) {
        return DUICaseInsensitiveLess(devices.at(a)->name(), devices.at(b)->name());
    });
}

void DUIVMDevices::postUpdated()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIVMDevicesUpdatedNotification,
                                                                editableFactory.get());
}

void DUIVMDevices::setNewDevice(DUIVMDeviceProxy *item)
{
    newDevice.reset(item);
}

void DUIVMDevices::reloadCache()
{
    // The old items stay alive in this map while the list is rebuilt, ready to be taken over by
    // key. Whatever is left in it at the end belongs to devices that are gone.
    std::map<std::string, NSHolder<DUIVMDeviceProxy>> old;
    old.swap(devices);
    sortedRemDevKeys.clear();
    sortedSysDevKeys.clear();
    if (mWatch != nullptr) {
        // Read before the editable: a change in between is seen again.
        mWatch->readAll();
        mWatch->itemOfElement.clear();
    }
    // If the settings cannot be loaded this block is skipped: the list then holds at most the new
    // device, and observers are still told.
    if (std::unique_ptr<cui::VMEditable> editable{loadedEditable()}) {
        for (int type = 0; type <= DUIVMDeviceTypePrinters; type++) {
            std::vector<std::string> group;
            DUIVMDeviceProxy *last = nullptr;
            // The holder below takes its own reference to each autoreleased item, so one that is
            // replaced by a kept item or skipped as a duplicate goes away by itself.
            for (auto &[found, element] : devicesFromEditable(editable.get(), type)) {
                std::string key = Text(found->key());
                if (devices.count(key) != 0) {
                    Warning("DUIVMDevices: a second device has the key %s; it is left out\n",
                            key.c_str());
                    continue;
                }
                // The item that stood for the key stays, so bindings to it keep working; a
                // device of another kind under the key needs an item of its own class.
                auto kept = old.find(key);
                NSHolder<DUIVMDeviceProxy> item(found);
                if (kept != old.end() && kept->second->deviceType() == found->deviceType()) {
                    item = std::move(kept->second);
                    old.erase(kept);
                }
                last = item.get();
                devices[key] = std::move(item);
                group.push_back(key);
                if (mWatch != nullptr && !element.empty()) {
                    mWatch->itemOfElement[element] = key;
                }
            }
            // The last item of a type decides for the whole group which list it belongs to, so one
            // type is never split over both. A USB controller is in devices by now and gets no
            // place in the lists.
            if (last == nullptr || type == DUIVMDeviceTypeUSBController) {
                continue;
            }
            for (const std::string &key : group) {
                placeKey(key, last->isRemovable());
            }
        }
    }
    // A snapshot: observers told by a reload may change the list.
    std::vector<NSHolder<DUIVMDeviceProxy>> items;
    for (auto &[key, item] : devices) {
        items.push_back(item);
    }
    for (const NSHolder<DUIVMDeviceProxy> &item : items) {
        ReloadItem(item.get());
    }
    // An unsaved device is not in the configuration, so the rebuild did not find it and would drop
    // it from the list. Once its key is among the loaded devices it is left alone here.
    if (newDevice != nullptr && devices.count(Text(newDevice->key())) == 0) {
        std::string key = Text(newDevice->key());
        devices[key] = newDevice;
        placeKey(key, true);
    }
    // Only now, after the reloads: they may have changed the names that decide the order.
    sortKeys(sortedRemDevKeys);
    sortKeys(sortedSysDevKeys);
    old.clear();
    postUpdated();
}

// Adding and removing

bool DUIVMDevices::openControllerOfBusType(int bus)
{
    // Its own editable: a controller the check adds is never saved.
    std::unique_ptr<cui::VMEditable> editable{loadedEditable()};
    return editable != nullptr && DUIVMDeviceControllerWithRoom(editable.get(), bus) != nullptr;
}

bool DUIVMDevices::canAddDevice(int type)
{
    // One new device at a time: another can be added after the pending one is saved, which clears
    // newDevice, or removed.
    if (newDevice != nullptr || editableFactory == nullptr || editableFactory->busy()) {
        return false;
    }
    std::unique_ptr<cui::VMEditable> editable{loadedEditable()};
    if (!isPoweredOff(editable.get())) {
        return false;
    }
    switch (type) {
        case DUIVMDeviceTypeNIC:
        case DUIVMDeviceTypeSound:
        case DUIVMDeviceTypeFloppy:
        case DUIVMDeviceTypeParallel:
        case DUIVMDeviceTypeSerial:
        case DUIVMDeviceTypeUSBController: {
            cui::DeviceMgr *mgr = editable->GetDeviceMgr();
            cui::vmdevice::DeviceListBase *list =
                mgr != nullptr ? mgr->GetDeviceList(DUIDeviceTypeToCUI(type)).Get() : nullptr;
            return list != nullptr && list->CanAddDevice();
        }
        case DUIVMDeviceTypeCDROM:
            // CD drives and disks need a free place on a controller, not in a device list of their
            // own. Each check loads the settings once more, so for a hard disk they may be read
            // three times in all.
            return openControllerOfBusType(DUIVMHardDiskBusIDE);
        case DUIVMDeviceTypeHardDisk:
            return openControllerOfBusType(DUIVMHardDiskBusIDE) ||
                   openControllerOfBusType(DUIVMHardDiskBusSCSI);
        default:
            return false;
    }
}

NSString *DUIVMDevices::warningsForDevice(int type)
{
    // Nil therefore means that the device can be added, and the text is only built when it cannot.
    if (canAddDevice(type)) {
        return nullptr;
    }
    // The items' own wording: the suspended form while suspended, else the powered-on one.
    NSHolder<DUIVMDeviceProxy> probe = NSAdopt(
        NewItem<DUIVMDeviceProxy>(editableFactory.get(), nullptr, nullptr, type, true));
    return probe->buildWarningForOutOfDateHardware(false, false);
}

DUIVMDeviceProxy *DUIVMDevices::addDevice(int type)
{
    // Loaded only to learn the power state; the factory methods below add the device to an
    // editable of the item's own.
    std::unique_ptr<cui::VMEditable> editable{loadedEditable()};
    if (!isPoweredOff(editable.get()) || newDevice != nullptr) {
        return nullptr;
    }
    DUIVM *f = editableFactory.get();
    DUIVMDeviceProxy *item = nullptr;
    switch (type) {
        case DUIVMDeviceTypeNIC:
            item = DUIVMDeviceNICProxy::addedNICWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeSound:
            item = DUIVMDeviceSoundProxy::addedSoundWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeCDROM:
            item = DUIVMDeviceCDROMProxy::addedCDROMWithEditableFactory(f, f);
            break;
        case DUIVMDeviceTypeFloppy:
            item = DUIVMDeviceFloppyProxy::addedFloppyWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeHardDisk:
            item = DUIVMDeviceHardDiskProxy::addedHardDiskWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeParallel:
            item = DUIVMDeviceParallelProxy::addedParallelWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeSerial:
            item = DUIVMDeviceSerialProxy::addedSerialWithEditableFactory(f);
            break;
        case DUIVMDeviceTypeUSBController:
            item = DUIVMDeviceUSBControllerProxy::addedUSBControllerWithEditableFactory(f);
            break;
        default:
            break;
    }
    // Also the way out for types that cannot be added. Nothing in the list has been touched up to
    // here.
    if (item == nullptr) {
        return nullptr;
    }
    std::string key = Text(item->key());
    // Takes out a place the key may already have, so that placeKey does not list it twice.
    eraseKey(key);
    devices[key].reset(item);
    placeKey(key, true);
    sortKeys(sortedRemDevKeys);
    setNewDevice(item);
    if (cui::VMEditable *opened = item->editable()) {
        item->editableDidOpen(opened);
    }
    postUpdated();
    return item;
}

void DUIVMDevices::removeDevice(DUIVMDeviceProxy *item, std::function<void(bool saved)> saved)
{
    // Lets the paths below report without testing for an empty function. It is captured by value,
    // since the save may answer after this method has returned.
    auto tell = [saved](bool ok) {
        if (saved) {
            saved(ok);
        }
    };
    if (item == nullptr) {
        tell(false);
        return;
    }
    NSHolder<DUIVMDeviceProxy> held(item);  // the list's reference goes below
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    // Posted before anything changes, so observers can still find the item and its device in the
    // list.
    info->setAnyObject(item, DUIVMDevicesDeviceKey);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMDevicesWillRemoveDeviceNotification, editableFactory.get(), info);
    if (item == newDevice) {
        setNewDevice(nullptr);
    }
    std::string key = Text(item->key());
    if (item->isNew()) {
        // Never saved: dropping the item's editable drops the device with it.
        item->discard();
        tell(true);
    } else {
        cui::VMEditable *editable = item->editable();
        cui::vmdevice::Device *device = editable != nullptr ? item->device() : nullptr;
        cui::vmdevice::DeviceListBase *list = nullptr;
        // Follows the same split as devicesFromEditable: an attached device is removed from its
        // controller, any other from the manager's list of its type.
        if (auto *controlled = dynamic_cast<cui::vmdevice::ControlledDevice *>(device)) {
            list = controlled->GetController();
        } else if (device != nullptr && editable->GetDeviceMgr() != nullptr) {
            list = editable->GetDeviceMgr()->GetDeviceList(device->GetType()).Get();
        }
        // Only a device that is really in the list found is removed. Otherwise the caller is told
        // false, and the item stays listed with nothing saved.
        if (list == nullptr || std::find(list->GetDevices().begin(), list->GetDevices().end(),
                                         device) == list->GetDevices().end()) {
            tell(false);
            return;
        }
        list->RemoveDevice(device, true);
        // The failure handler uses this list and is therefore bound to the tracker, which disarms
        // it when the list is destroyed. The success handler holds nothing but the caller's
        // function and needs no such tie.
        auto failed = sigc::track_obj(
            [this, key, tell](bool, const cui::Error &error) {
                onRemovalSaveFailed(key, error.what());
                tell(false);
            },
            *mTracker);
        try {
            editable->Save(failed, [tell] { tell(true); });
        } catch (const cui::Error &error) {
            onRemovalSaveFailed(key, error.what());
            tell(false);
        }
    }
    devices.erase(key);
    eraseKey(key);
    postUpdated();
}

// The device is still in the configuration: the list shows it again.
void DUIVMDevices::onRemovalSaveFailed(const std::string &key, const char *reason)
{
    Warning("DUIVMDevices: the removal of %s was not saved: %s\n", key.c_str(), reason);
    reloadCache();
}

// Notifications

void DUIVMDevices::reloadCacheNotification(NSNotification *)
{
    // Asks for a full rebuild, which takes precedence over any single changes collected in the
    // meantime.
    mReloadPending = true;
    scheduleReload();
}

void DUIVMDevices::scheduleReload()
{
    // A timer that is already waiting serves later requests as well, which turns a burst of
    // changes into one reload.
    if (mReloadTimer != nullptr) {
        return;
    }
    CFRunLoopTimerContext context = {};
    context.info = this;
    auto due = [](CFRunLoopTimerRef, void *info) {
        auto *self = static_cast<DUIVMDevices *>(info);
        CFRunLoopTimerRef timer = self->mReloadTimer;
        // Cleared before the reload, so that a change reported during it can schedule a timer
        // again. The local pointer is what gets released, since the member may by then hold that
        // new timer.
        self->mReloadTimer = nullptr;
        CFRunLoopTimerInvalidate(timer);
        self->reloadIfPending();
        CFRelease(timer);
    };
    // Due at once with an interval of 0, so it fires a single time from the run loop and not
    // inside the notification. The common modes let it fire during event tracking too.
    mReloadTimer =
        CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent(), 0, 0, 0, due, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), mReloadTimer, kCFRunLoopCommonModes);
}

void DUIVMDevices::reloadIfPending()
{
    if (mReloadPending) {
        // Reset first, so that an invalidation caused by the reload itself is not lost. A full
        // reload also empties the watch's changed set through readAll, and no partial one has to
        // follow.
        mReloadPending = false;
        reloadCache();
    } else if (mWatch != nullptr && !mWatch->changed.empty()) {
        reloadWhatChanged();
    }
}

void DUIVMDevices::onConfigurationChanged(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        if (path.compare(0, mWatch->values.size(), mWatch->values) == 0) {
            std::string rel = path.substr(mWatch->values.size());
            // Brought to the form with a trailing slash that stored uses. The set then reduces
            // repeated updates of one value to a single entry.
            if (!rel.empty() && rel.back() != '/') {
                rel += '/';
            }
            mWatch->changed.insert(rel);
        }
    }
    scheduleReload();
}

void DUIVMDevices::reloadWhatChanged()
{
    std::set<std::string> changed;
    // Taken out in one step: changes reported while this method runs collect in the emptied set
    // and wait for the next timer.
    changed.swap(mWatch->changed);
    std::set<std::string> reload;  // item keys
    bool stale = false;
    for (const std::string &rel : changed) {
        // A burst often sets values again as they were: only a different one counts.
        if (!mWatch->refresh(rel)) {
            continue;
        }
        stale = true;
        // These values belong to no item. They make the open copies stale but, on their own, lead
        // neither to a rebuild nor to an update notice.
        if (std::find(std::begin(kBookkeeping), std::end(kBookkeeping), rel) !=
            std::end(kBookkeeping)) {
            continue;
        }
        const std::string element = ElementOf(rel);
        auto item = element.empty() ? mWatch->itemOfElement.end()
                                    : mWatch->itemOfElement.find(element);
        // A value outside the known devices, or one that decides an item's identity, needs the
        // full rebuild. "dev/#_floppy0/media/" leads there, while a node such as
        // "dev/#_floppy0/startConnected/" only marks that device's item. Returning early loses no
        // changes, since the rebuild reads all values again.
        if (item == mWatch->itemOfElement.end() ||
            IsIdentityNode(rel.substr(element.size()))) {
            reloadCache();
            return;
        }
        reload.insert(item->second);
    }
    if (!stale) {
        return;
    }
    // A snapshot: observers told by a reload may change the list.
    std::vector<std::pair<NSHolder<DUIVMDeviceProxy>, bool>> items;
    for (auto &[key, item] : devices) {
        // The new device is left out because it exists only in its item's open settings, and
        // dropping those would lose it.
        if (item.get() != newDevice.get()) {
            items.emplace_back(item, reload.count(key) != 0);
        }
    }
    // Every open copy of the settings is stale: a save from it would write back what it read.
    for (auto &[item, changedItem] : items) {
        // A changed item is read again in any case. The others only give up their copy, and are
        // read again if dropStoredCopy returns false.
        if (changedItem || !item->dropStoredCopy()) {
            ReloadItem(item.get());
        }
    }
    // A changed item may have a new name, so the order is renewed before observers hear of it. If
    // only bookkeeping values changed, no one is told.
    if (!reload.empty()) {
        sortKeys(sortedRemDevKeys);
        sortKeys(sortedSysDevKeys);
        postUpdated();
    }
}

void DUIVMDevices::clearNewDevice(NSNotification *)
{
    // Sent once the new device is saved. Its item stays in the list; only the mark goes, which
    // lets canAddDevice accept another device.
    setNewDevice(nullptr);
}

void DUIVMDevices::deviceKeyChangedNotification(NSNotification *notification)
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    auto *item = info != nullptr
                     ? dynamic_cast<DUIVMDeviceProxy *>(info->objectForKey(DUIVMDevicesDeviceKey))
                     : nullptr;
    if (item == nullptr) {
        return;
    }
    std::vector<std::string> oldKeys;
    // The item already carries its new key, so its old one can only be found by looking for the
    // item itself.
    for (const auto &[key, stored] : devices) {
        if (stored.get() == item) {
            oldKeys.push_back(key);
        }
    }
    std::string newKey = Text(item->key());
    // Nothing to move if the item is not listed, is listed under several keys, or already stands
    // under its current key.
    if (oldKeys.size() != 1 || oldKeys[0] == newKey) {
        return;
    }
    // Moving would replace the other device's item, so this one stays reachable under its old key.
    if (devices.count(newKey) != 0) {
        Warning("DUIVMDevices: %s moved to %s, which another device has\n", oldKeys[0].c_str(),
                newKey.c_str());
        return;
    }
    // The item keeps its place: only its key changes.
    for (std::vector<std::string> *keys : {&sortedRemDevKeys, &sortedSysDevKeys}) {
        std::replace(keys->begin(), keys->end(), oldKeys[0], newKey);
    }
    // The holder is moved out before the old entry is erased, which keeps the item alive until it
    // is stored under the new key.
    NSHolder<DUIVMDeviceProxy> moved = std::move(devices[oldKeys[0]]);
    devices.erase(oldKeys[0]);
    devices[newKey] = std::move(moved);
    postUpdated();
}

// Files in use

void DUIVMDevices::onVMDKsInUseGetInfoDoneWithInfo(const cui::DiskInfo *info, DiskQuery &query)
{
    // Kind 0 is what makes the cast to FileDiskInfo valid; for other kinds only the disk's own
    // path, added when the query was sent, is reported.
    if (info != nullptr && info->kind == 0) {
        for (const utf::string &file : static_cast<const cui::FileDiskInfo *>(info)->filesInChain) {
            query.add(file.c_str());
        }
    }
    query.answered();
}

// A disk that cannot be read still counts as answered.
void DUIVMDevices::onVMDKsInUseGetInfoAbortWithSet(DiskQuery &query)
{
    query.answered();
}

void DUIVMDevices::VMDKsInUseByVMWithTarget(id target, SEL doneSelector)
{
    // Shared by the callbacks of all disks, so the query lives until the last of them is gone,
    // long after this method has returned if need be.
    auto query = std::make_shared<DiskQuery>();
    query->target = target;
    query->doneSelector = doneSelector;
    auto *trackable = dynamic_cast<DUITrackable *>(target);
    // A trackable target takes its callbacks with it when it is destroyed. For any other target
    // they last as long as this list.
    const sigc::trackable &bound =
        trackable != nullptr ? DUITrackableOf(target) : static_cast<sigc::trackable &>(*mTracker);
    NSMutableArray *disks = devicesOfType(DUIVMDeviceTypeHardDisk);
    for (CFIndex i = 0; i < disks->count(); i++) {
        auto *disk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(disks->objectAtIndex(i));
        // A disk that is not saved yet is not in use by the VM and is not asked about.
        if (disk == nullptr || disk->isNew()) {
            continue;
        }
        std::string path = disk->absolutePath();
        cui::VMEditable *editable = disk->editable();
        cui::Host *host = editable != nullptr ? editable->GetHost() : nullptr;
        cui::HostFS *fs = host != nullptr ? host->GetHostFS() : nullptr;
        if (path.empty() || fs == nullptr) {
            continue;
        }
        // Added before the disk is read, so its own path is reported even if reading its chain
        // fails.
        query->add(path);
        // Counted before the call, because an answer may arrive from within it and would otherwise
        // be subtracted first.
        query->pending++;
        auto done = sigc::track_obj(
            [query](const cui::DiskInfo *info) { onVMDKsInUseGetInfoDoneWithInfo(info, *query); },
            bound);
        auto abort = sigc::track_obj(
            [query](bool, const cui::Error &) { onVMDKsInUseGetInfoAbortWithSet(*query); }, bound);
        fs->GetDiskInfo(path.c_str(), editableFactory->adaptedVM(), abort, done);
    }
    query->issuing = false;
    // Answers right away when no disk was asked about, with an empty array, or when all answers
    // came in during the loop.
    query->answerWhenComplete();
}
