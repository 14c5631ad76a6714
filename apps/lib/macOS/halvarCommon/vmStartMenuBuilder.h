// The start-menu data of one VM document: six arrays of item records (dictionaries the
// start-menu application turns into its menu items), from the guest's program lists and the
// document's VM commands.
#pragma once

#include <string>

#include "appKitMenu.h"
#include "duiAction.h"
#include "foundationValues.h"

class DUIDocument;
class DUIGuestAppLaunchItem;
class DUIGuestAppList;

class VMStartMenuBuilder : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the document.
    VMStartMenuBuilder *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }

    // {"pinnedApps", "frequentlyUsedApps", "topMenu", "bottomMenu", "searchableApps",
    // "allPrograms"}; every array below is autoreleased.
    NSMutableDictionary *allMenus();
    NSMutableArray *pinnedApps();
    // Less every record equal to a pinned one.
    NSMutableArray *frequentlyUsedApps();
    NSMutableArray *topMenu();
    NSMutableArray *bottomMenu();
    NSMutableArray *searchableApps();
    NSMutableArray *allPrograms();

    // The guest-application list of the document's VM; nil without one.
    DUIGuestAppList *guestAppList() const;
    // The records of list `kind`, leaving out programs whose URI is black-listed.
    NSMutableArray *menuForAppList(int kind, const std::vector<std::string> &blackListItems,
                                   const char *defaultIconFileType);
    // Programs, folders (their entries nested, empty markers allowed), separators, and where
    // allowed a disabled "(Empty)" record for an empty marker.
    static NSMutableArray *menuForLaunchItems(NSArray *items,
                                              const std::vector<std::string> &blackListItems,
                                              const char *defaultIconFileType,
                                              bool allowEmptyItems);

    // Records of actions against the document's action controller.
    NSMutableDictionary *actionMenu(SEL action);
    NSMutableDictionary *actionMenu(SEL action, SEL altAction);
    NSMutableDictionary *actionMenu(DUIAction *action, DUIAction *altAction, NSString *title,
                                    NSString *altTitle);
    NSMutableDictionary *actionMenuForMenuItem(NSMenuItem *item);

private:
    NSHolder<DUIDocument> document_;
};

// The item's well-formed icons no larger than the side either way, as raw-icon records
// ("format" "bgra", "width", "height", "data"; autoreleased).
NSMutableArray *VMStartMenuRawIconRecords(DUIGuestAppLaunchItem *item, int maxSide);
// The record of a separator.
NSMutableDictionary *VMStartMenuSeparatorRecord();
