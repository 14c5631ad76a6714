// The guest applications of one VM as the interface reads them: the guest's launch menus
// (nested), the searchable applications (flat, each once, by name) and the pinned and
// frequently used applications the user defaults keep per VM ("pinnedApps",
// "frequentlyUsedApps": VM UUID to application URIs), each entry a DUIGuestAppLaunchItem
// holding what the guest said of it when the list was read.
#pragma once

#include <string>

#include "cuiGuestAppMgr.h"
#include "foundationValues.h"

class DUIGuestAppMgr;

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

private:
    int type_ = APPLICATION;
    NSHolder<NSString> name_;
    NSHolder<NSString> execPath_;
    NSHolder<NSMutableArray> children_;
    cui::GuestApp::IconList icons_;
};

class DUIGuestAppList : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Not retained; the manager makes the list and clears it when it goes.
    DUIGuestAppList *initWithGuestAppMgr(DUIGuestAppMgr *mgr);
    void invalidateGuestAppMgr() { guestAppMgr_ = nullptr; }

    // The entries of a list kind (autoreleased); nil once the manager is gone, for a launch
    // menu the manager lacks, and for kinds 5 and 6, which this list does not hold. Stored
    // URIs without a known application (or naming the default one) are passed over.
    NSMutableArray *itemsForList(int kind);

private:
    DUIGuestAppMgr *guestAppMgr_ = nullptr;
};
