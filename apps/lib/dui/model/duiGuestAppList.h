// The guest applications of one VM as the interface reads them: the guest's launch menus
// (nested), the searchable and the pinnable applications (flat, each once, by name) and the
// pinned and frequently used applications the user defaults keep per VM ("pinnedApps",
// "frequentlyUsedApps": VM UUID to application URIs), each entry a DUIGuestAppLaunchItem
// holding what the guest said of it when the list was read.
#pragma once

#include <set>
#include <string>

#include "cuiGuestAppMgr.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"

class DUIGuestAppMgr;
class NSString;
namespace dui {
class GuestAppMgr;
}

enum {
    DUIGuestAppListLaunchMenu = 0,
    DUIGuestAppListFixedItems = 1,
    DUIGuestAppListRecentDocuments = 2,
    DUIGuestAppListAppsToPublish = 3,
    DUIGuestAppListSearchable = 4,
    DUIGuestAppListPinnable = 5,
    DUIGuestAppListProxyApps = 6,
    DUIGuestAppListFrequentlyUsed = 7,
    DUIGuestAppListPinned = 8,
};

class DUIGuestAppLaunchItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum Type { APPLICATION = 0, FOLDER = 1, SEPARATOR = 2, EMPTY_PLACEHOLDER = 3 };

    // The entry of a launch-menu item; a folder's entries follow its submenu. A type outside
    // the four is a programming error.
    DUIGuestAppLaunchItem *initWithLaunchMenuItem(const cui::GuestAppMgr::LaunchMenuItem &item);
    DUIGuestAppLaunchItem *initWithGuestApp(cui::GuestApp *app);
    // One autoreleased entry per item of the menu, in menu order (autoreleased).
    static NSMutableArray *launchItemsWithMenu(const cui::GuestAppMgr::LaunchMenu &menu);

    int type() const { return type_; }
    // The application's name when the entry has one, else the entry's own.
    NSString *name() const { return name_.get(); }
    // The application's URI; nil without an application.
    NSString *execPath() const { return execPath_.get(); }
    // A folder's entries; nil when it has none.
    NSMutableArray *children() const { return children_.get(); }
    // The application's icons no larger than the size either way; none without one.
    cui::GuestApp::IconList rawIconsForMaximumSize(int width, int height) const;

protected:
    ~DUIGuestAppLaunchItem() override;

private:
    // Takes the item's own fields; for a folder with entries, an empty children array and the
    // submenu that fills it.
    const cui::GuestAppMgr::LaunchMenu *initEntry(const cui::GuestAppMgr::LaunchMenuItem &item);
    // Appends an entry per item of menu to entries, nested folders filled too.
    static void FillFolders(const cui::GuestAppMgr::LaunchMenu *menu, NSMutableArray *entries);

    int type_ = APPLICATION;
    NSHolder<NSString> name_;
    NSHolder<NSString> execPath_;
    NSHolder<NSMutableArray> children_;
    cui::GuestApp::IconList icons_;
};

// Posted (object the list) after every change of the pinned applications.
extern const char DUIGuestAppListPinnedAppsChangedNotification[];

class DUIGuestAppList : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Not retained; the manager makes the list and clears it when it goes. Hears the
    // manager's launch-menu changes and the guest's Seamwork capability.
    DUIGuestAppList *initWithGuestAppMgr(DUIGuestAppMgr *mgr);
    void invalidateGuestAppMgr() { guestAppMgr_ = nullptr; }
    // The model behind the manager; null once either is gone.
    dui::GuestAppMgr *duiGuestAppMgr() const;

    // The entries of a list kind (autoreleased); nil once the manager is gone and for a
    // launch menu the manager lacks. Stored URIs without a known application (or naming the
    // default one) are passed over and stay stored. Kinds 4 and 5 hold each application
    // once, sorted by name without regard to case.
    NSMutableArray *itemsForList(int kind);
    // Asks the guest for launch menu kinds 0 to 3 again while it can run Seamwork; the
    // applications to publish only while host-to-guest opening is on.
    void refreshList(int kind);

    // The stored URIs of this VM (autoreleased), or nil; the frequently used ones fall back
    // to those of the default applications the guest has while nothing is stored. Without
    // the manager these read nil and the setters do nothing.
    NSArray *pinnedApps();
    NSArray *frequentlyUsedApps();
    // nil removes the VM's entry; posts the pinned-applications notification.
    void setPinnedApps(NSArray *uris);
    void setFrequentlyUsedApps(NSArray *uris);
    // Appends a pinnable application not pinned yet; an empty URI is logged and dropped.
    void addPinnedApp(NSString *uri);
    // Rewrites the list without the URI, also when it was not there.
    void removePinnedApp(NSString *uri);
    // Moves a pinnable application to the front, keeping the eleven most recent.
    void addFrequentlyUsedApp(NSString *uri);
    NSArray *initialFrequentlyUsedApps();
    // The first application entry with exactly this URI, folders searched depth first.
    static DUIGuestAppLaunchItem *findItemWithExecPath(NSString *uri, NSArray *items);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIGuestAppList() override;

private:
    NSString *VMUUID() const;
    NSArray *Stored(const char *key) const;
    void Store(const char *key, NSArray *uris);
    void OnLaunchMenusChanged(const std::set<cui::GuestAppMgr::LaunchMenuType> &types);
    void OnSeamworkCapabilityChanged();

    DUIGuestAppMgr *guestAppMgr_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl_;
};
