// A live list of the host's network interfaces a bridged adapter can use, each with its link
// state: read from the network services of the current set, kept current from the dynamic
// store's link and service keys on the run loop (common modes), every change announced by
// VMNetworkInterfacesChangedNotification with the controller as object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appKitImage.h"
#include "foundationObject.h"
#include "systemConfiguration.h"

extern const char VMNetworkInterfacesChangedNotification[];  // "VM_NETWORK_INTERFACES_CHANGED"

// Connection states, better first; 1 is never produced here.
enum VMNetworkInterfaceState : int {
    VMNetworkInterfaceActive = 0,
    VMNetworkInterfaceLimited = 1,
    VMNetworkInterfaceInactive = 2,
    VMNetworkInterfaceUnknown = 3,
};

class VMNetworkInterface : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMNetworkInterface *initWithBsdName(const std::string &bsdName,
                                        const std::string &localizedName, int state);

    const std::string &bsdName() const { return bsdName_; }
    void setBsdName(const std::string &name) { bsdName_ = name; }
    const std::string &localizedName() const { return localizedName_; }
    void setLocalizedName(const std::string &name);
    // Observable as "state" and "stateImage".
    int state() const { return state_; }
    void setState(int state);
    // Attached by the settings window to entries of its own; not read here.
    const std::string &customZIRizKey() const { return customKey_; }
    void setCustomZIRizKey(const std::string &key) { customKey_ = key; }

    // The gem of the state ("gem-green", "gem-yellow", "gem-red", "gem-gray"); nil for any
    // other state or a picture that is not there.
    static NSImage *imageForState(int state);
    NSImage *stateImage() const { return imageForState(state_); }
    // The localized name, else the BSD name, else the object's.
    std::string description() const override;
    // Another interface of an equal BSD name.
    bool isEqual(id other) const override;
    // By state, better first, then by localized name: negative, 0 or positive.
    int compare(const VMNetworkInterface *other) const;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

private:
    std::string bsdName_;
    std::string localizedName_;
    int state_ = VMNetworkInterfaceUnknown;
    std::string customKey_;
};

class VMNetworkInterfaceController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Starts watching; the list stays empty until refreshInterfaces.
    VMNetworkInterfaceController *init();

    // Observable as "arrangedObjects"; each retained.
    std::vector<VMNetworkInterface *> arrangedObjects() const { return NSHeldObjects(interfaces_); }
    // Rebuilds the list from the current services and announces it.
    void refreshInterfaces();
    // The best state listed; unknown for an empty list.
    int mostActiveState() const;
    VMNetworkInterface *interfaceForBsdName(const std::string &bsdName) const;
    // The changed keys of the dynamic store, as its callback passes them.
    void onKeysChanged(const std::vector<std::string> &keys);

protected:
    ~VMNetworkInterfaceController() override;

private:
    std::vector<SCNetworkServiceInfo> currentServices(SCPreferencesRef prefs) const;
    std::optional<SCNetworkServiceInfo> serviceRefForBsdName(const std::string &bsdName) const;
    void addInterfaceWithServiceRef(const SCNetworkServiceInfo &service);
    void addInterfaceWithName(const std::string &name, const std::string &bsdName);
    void onInterfaceKeyChanged(const std::string &key);
    void onServiceKeyChanged(const std::string &key);
    void postChanged();
    void replaceInterfaces(std::vector<NSHolder<VMNetworkInterface>> interfaces);

    SCDynamicStoreRef dynamicStore_ = nullptr;
    CFRunLoopSourceRef runLoopSource_ = nullptr;
    std::vector<NSHolder<VMNetworkInterface>> interfaces_;
};
