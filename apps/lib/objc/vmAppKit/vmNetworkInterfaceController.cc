#include "vmNetworkInterfaceController.h"

#include <algorithm>
#include <cstring>

#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"

const char VMNetworkInterfacesChangedNotification[] = "VM_NETWORK_INTERFACES_CHANGED";

namespace {

const char kPreferencesName[] = "Ombrix";
const char kLinkPattern[] = "State:/Network/Interface/.*/Link";
const char kServicePattern[] = "Setup:/Network/Service/.*";
const char kInterfaceKeyPrefix[] = "State:/Network/Interface/";
const char kServiceKeyPrefix[] = "Setup:/Network/Service/";
// Another virtualization product's virtual adapters carry these.
const char kForeignAdapterKey[] = "ParallelsAdapterIndex";
const char kForeignAdapterName[] = "Parallels";

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The store's value of a key, released when it goes.
struct StoreValue {
    StoreValue(SCDynamicStoreRef store, const std::string &key)
        : dict(SCDynamicStoreCopyValue(store, key.c_str()))
    {
    }
    ~StoreValue() { SCDictionary_Release(dict); }
    StoreValue(const StoreValue &) = delete;
    StoreValue &operator=(const StoreValue &) = delete;
    SCDictionaryRef dict;
};

// The link state of an interface; absent or unreadable counts as inactive.
int LinkState(SCDynamicStoreRef store, const std::string &bsdName)
{
    StoreValue link(store, kInterfaceKeyPrefix + bsdName + "/Link");
    int32 active = 0;
    return link.dict != NULL && SCDictionary_GetInt32(link.dict, kSCPropNetLinkActive, &active) &&
                   active != 0
               ? VMNetworkInterfaceActive
               : VMNetworkInterfaceInactive;
}

void KeysChanged(SCDynamicStoreRef, const std::vector<std::string> &keys, void *info)
{
    static_cast<VMNetworkInterfaceController *>(info)->onKeysChanged(keys);
}

}  // namespace

const NSClassInfo &VMNetworkInterface::Class()
{
    using Self = VMNetworkInterface;
    static const NSClassInfo info(
        "VMNetworkInterface", &NSObject::Class(),
        {{"state", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithInt(static_cast<Self *>(self)->state()));
          }},
         {"stateImage", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<Self *>(self)->stateImage());
          }},
         {"localizedName", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(NSString::stringWithUTF8String(
                  static_cast<Self *>(self)->localizedName().c_str()));
          }}});
    return info;
}

VMNetworkInterface *VMNetworkInterface::initWithBsdName(const std::string &bsdName,
                                                        const std::string &localizedName, int state)
{
    bsdName_ = bsdName;
    localizedName_ = localizedName;
    state_ = state;
    return this;
}

void VMNetworkInterface::setLocalizedName(const std::string &name)
{
    willChangeValueForKey("localizedName");
    localizedName_ = name;
    didChangeValueForKey("localizedName");
}

void VMNetworkInterface::setState(int state)
{
    willChangeValueForKey("state");
    state_ = state;
    didChangeValueForKey("state");
}

bool VMNetworkInterface::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "state" && key != "localizedName" &&
           NSObject::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> VMNetworkInterface::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "stateImage") {
        return {"state"};
    }
    return NSObject::keyPathsForValuesAffectingValueForKey(key);
}

NSImage *VMNetworkInterface::imageForState(int state)
{
    static const char *const names[] = {"gem-green", "gem-yellow", "gem-red", "gem-gray"};
    if (state < 0 || state > VMNetworkInterfaceUnknown) {
        return nullptr;
    }
    return NSImage::imageNamed(names[state]);
}

std::string VMNetworkInterface::description() const
{
    if (!localizedName_.empty()) {
        return localizedName_;
    }
    return !bsdName_.empty() ? bsdName_ : NSObject::description();
}

bool VMNetworkInterface::isEqual(id other) const
{
    auto *that = dynamic_cast<const VMNetworkInterface *>(other);
    return that != nullptr && that->bsdName_ == bsdName_;
}

int VMNetworkInterface::compare(const VMNetworkInterface *other) const
{
    if (state_ != other->state_) {
        return state_ < other->state_ ? -1 : 1;
    }
    const int order = localizedName_.compare(other->localizedName_);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

const NSClassInfo &VMNetworkInterfaceController::Class()
{
    static const NSClassInfo info("VMNetworkInterfaceController", &NSObject::Class());
    return info;
}

VMNetworkInterfaceController *VMNetworkInterfaceController::init()
{
    std::string name = NSBundle_MainBundleIdentifier();
    dynamicStore_ = SCDynamicStoreCreateWithCallback(name.empty() ? kPreferencesName : name.c_str(),
                                                     KeysChanged, this);
    runLoopSource_ = SCDynamicStoreCreateRunLoopSource(dynamicStore_);
    if (runLoopSource_ != nullptr) {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), runLoopSource_, kCFRunLoopCommonModes);
    }
    SCDynamicStoreSetNotificationKeys(dynamicStore_, {}, {kLinkPattern, kServicePattern});
    return this;
}

VMNetworkInterfaceController::~VMNetworkInterfaceController()
{
    // Releasing the store invalidates its source: no callback comes after this.
    SCDynamicStore_Release(dynamicStore_);
    if (runLoopSource_ != nullptr) {
        CFRelease(runLoopSource_);
    }
}

void VMNetworkInterfaceController::replaceInterfaces(
    std::vector<NSHolder<VMNetworkInterface>> interfaces)
{
    willChangeValueForKey("arrangedObjects");
    interfaces_.swap(interfaces);
    didChangeValueForKey("arrangedObjects");
}

void VMNetworkInterfaceController::postChanged()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VMNetworkInterfacesChangedNotification, this);
}

std::vector<SCNetworkServiceInfo> VMNetworkInterfaceController::currentServices(
    SCPreferencesRef prefs) const
{
    // Without a current set every service counts; the preferences answer those alike.
    return SCPreferences_CopyServices(prefs);
}

void VMNetworkInterfaceController::refreshInterfaces()
{
    SCPreferencesRef prefs = SCPreferencesCreate(kPreferencesName);
    std::vector<SCNetworkServiceInfo> services = currentServices(prefs);
    replaceInterfaces({});
    for (const SCNetworkServiceInfo &service : services) {
        addInterfaceWithServiceRef(service);
    }
    SCPreferences_Release(prefs);
    postChanged();
}

std::optional<SCNetworkServiceInfo> VMNetworkInterfaceController::serviceRefForBsdName(
    const std::string &bsdName) const
{
    SCPreferencesRef prefs = SCPreferencesCreate(kPreferencesName);
    std::vector<SCNetworkServiceInfo> services = currentServices(prefs);
    SCPreferences_Release(prefs);
    for (const SCNetworkServiceInfo &service : services) {
        StoreValue interface(dynamicStore_, kServiceKeyPrefix + service.serviceID + "/Interface");
        const char *device =
            interface.dict != NULL
                ? SCDictionary_GetString(interface.dict, kSCPropNetInterfaceDeviceName)
                : NULL;
        if (device != NULL && bsdName == device) {
            return service;
        }
    }
    return std::nullopt;
}

void VMNetworkInterfaceController::addInterfaceWithServiceRef(const SCNetworkServiceInfo &service)
{
    StoreValue setup(dynamicStore_, kServiceKeyPrefix + service.serviceID);
    SCValueType type;
    if (setup.dict != NULL && SCDictionary_GetValueType(setup.dict, kForeignAdapterKey, &type)) {
        return;
    }
    StoreValue interface(dynamicStore_, kServiceKeyPrefix + service.serviceID + "/Interface");
    if (interface.dict == NULL) {
        return;
    }
    const char *userName = SCDictionary_GetString(interface.dict, kSCPropUserDefinedName);
    if (userName != NULL && strstr(userName, kForeignAdapterName) != NULL) {
        return;
    }
    static const char *const admitted[] = {
        kSCNetworkInterfaceTypeEthernet, kSCNetworkInterfaceTypeIEEE80211,
        kSCNetworkInterfaceTypeBond, kSCNetworkInterfaceTypeVLAN};
    if (std::none_of(std::begin(admitted), std::end(admitted),
                     [&](const char *t) { return service.interfaceType == t; })) {
        return;
    }
    addInterfaceWithName(service.name, service.bsdName);
}

void VMNetworkInterfaceController::addInterfaceWithName(const std::string &name,
                                                        const std::string &bsdName)
{
    std::vector<NSHolder<VMNetworkInterface>> interfaces = interfaces_;
    interfaces.push_back(
        NSAdopt((new VMNetworkInterface)
                    ->initWithBsdName(bsdName, name, LinkState(dynamicStore_, bsdName))));
    replaceInterfaces(std::move(interfaces));
}

int VMNetworkInterfaceController::mostActiveState() const
{
    int best = VMNetworkInterfaceUnknown;
    for (const NSHolder<VMNetworkInterface> &interface : interfaces_) {
        best = std::min(best, interface->state());
    }
    return best;
}

VMNetworkInterface *VMNetworkInterfaceController::interfaceForBsdName(
    const std::string &bsdName) const
{
    for (const NSHolder<VMNetworkInterface> &interface : interfaces_) {
        if (interface->bsdName() == bsdName) {
            return interface.get();
        }
    }
    return nullptr;
}

void VMNetworkInterfaceController::onKeysChanged(const std::vector<std::string> &keys)
{
    for (const std::string &key : keys) {
        if (StartsWith(key, kInterfaceKeyPrefix)) {
            onInterfaceKeyChanged(key);
        } else if (StartsWith(key, kServiceKeyPrefix)) {
            onServiceKeyChanged(key);
        }
    }
}

void VMNetworkInterfaceController::onInterfaceKeyChanged(const std::string &key)
{
    StoreValue link(dynamicStore_, key);
    SCValueType type;
    if (link.dict != NULL && SCDictionary_GetValueType(link.dict, kSCPropNetLinkActive, &type)) {
        // "State:/Network/Interface/<name>/Link": the fourth component.
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            const size_t slash = key.find('/', start);
            parts.push_back(key.substr(start, slash - start));
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        if (parts.size() >= 4) {
            const std::string &bsdName = parts[3];
            VMNetworkInterface *listed = interfaceForBsdName(bsdName);
            std::optional<SCNetworkServiceInfo> service = serviceRefForBsdName(bsdName);
            int32 active = 0;
            SCDictionary_GetInt32(link.dict, kSCPropNetLinkActive, &active);
            if (listed != nullptr && service) {
                listed->setState(active != 0 ? VMNetworkInterfaceActive
                                             : VMNetworkInterfaceInactive);
            } else if (listed != nullptr) {
                std::vector<NSHolder<VMNetworkInterface>> kept;
                for (const NSHolder<VMNetworkInterface> &interface : interfaces_) {
                    if (interface != listed) {
                        kept.push_back(interface);
                    }
                }
                replaceInterfaces(std::move(kept));
            } else if (service) {
                addInterfaceWithServiceRef(*service);
            }
        }
    }
    postChanged();
}

void VMNetworkInterfaceController::onServiceKeyChanged(const std::string &key)
{
    StoreValue interface(dynamicStore_, key + "/Interface");
    if (interface.dict == NULL) {
        return;
    }
    const char *device = SCDictionary_GetString(interface.dict, kSCPropNetInterfaceDeviceName);
    VMNetworkInterface *listed = device != NULL ? interfaceForBsdName(device) : nullptr;
    if (listed == nullptr) {
        return;
    }
    std::optional<SCNetworkServiceInfo> service = serviceRefForBsdName(device);
    if (service) {
        listed->setLocalizedName(service->name);
        postChanged();
    }
}
